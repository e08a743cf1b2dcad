#include "framework/locale.h"

#include <cstdlib>
#include <string_view>

namespace fw {

namespace {

// A locale's "@modifier" (de_DE@euro, sr_RS@latin) names a variant, not the language.
std::string without_modifier(std::string_view locale)
{
    return std::string(locale.substr(0, locale.find('@')));
}

} // namespace

std::optional<std::string> preferred_language()
{
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view v(list);
        auto first = v.substr(0, v.find(':'));
        if (!first.empty())
            return without_modifier(first);
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (const char* v = std::getenv(name); v && *v)
            return without_modifier(v);
    }
    return std::nullopt;
}

} // namespace fw
