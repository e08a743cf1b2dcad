// A page command's arguments, read the one way every command reads them: the page sends an
// object, and each command takes the values it needs by key and type before anything else
// of it runs. A malformed call is then the framework's error, worded the same for every
// command, whoever sent it, and no gate of the command has run or counted it.
#pragma once

#include "framework/app.h"
#include "framework/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The error for arguments that are not a JSON object.
std::string args_not_an_object(std::string_view command);

// A string the command needs: missing, null or any other type is the error.
Result<std::string> string_arg(const Invoke&, std::string_view key);
// A string the command may be given: missing or null is none; any other type is the error.
Result<std::optional<std::string>> optional_string_arg(const Invoke&, std::string_view key);
// A number the command needs (integer or not): missing or any other type is the error.
Result<double> number_arg(const Invoke&, std::string_view key);

} // namespace fw
