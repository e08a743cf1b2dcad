#include "framework/command_args.h"

#include <fmt/format.h>

namespace fw {

namespace {

Error malformed(std::string_view command, std::string_view what)
{
    return fail(fmt::format("invalid args for command {}: {}", command, what));
}

// The value under `key`; nullptr when the key is missing. The error when the arguments
// are no object.
Result<const Json*> find(const Invoke& invoke, std::string_view key)
{
    if (!invoke.args.is_object())
        return malformed(invoke.command, "expected an object");
    auto it = invoke.args.find(key);
    return it == invoke.args.end() ? nullptr : &*it;
}

// The value under `key` as a T, which `fits` tells apart; missing is the error.
template <class T>
Result<T> required(
    const Invoke& invoke, std::string_view key, bool (*fits)(const Json&), std::string_view kind)
{
    auto value = find(invoke, key);
    if (!value)
        return value.error();
    if (!*value)
        return malformed(invoke.command, fmt::format("`{}` is missing", key));
    if (!fits(**value))
        return malformed(invoke.command, fmt::format("`{}` must be {}", key, kind));
    return (*value)->get<T>();
}

} // namespace

std::string args_not_an_object(std::string_view command)
{
    return malformed(command, "expected an object").message;
}

Result<std::string> string_arg(const Invoke& invoke, std::string_view key)
{
    return required<std::string>(
        invoke, key, [](const Json& v) { return v.is_string(); }, "a string");
}

Result<std::optional<std::string>> optional_string_arg(const Invoke& invoke, std::string_view key)
{
    auto value = find(invoke, key);
    if (!value)
        return value.error();
    if (!*value || (*value)->is_null())
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return malformed(invoke.command, fmt::format("`{}` must be a string or null", key));
    return std::optional<std::string>((*value)->get<std::string>());
}

Result<double> number_arg(const Invoke& invoke, std::string_view key)
{
    return required<double>(
        invoke, key, [](const Json& v) { return v.is_number(); }, "a number");
}

} // namespace fw
