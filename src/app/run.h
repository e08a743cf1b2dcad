// Start of the shell: the origin, the tray flag, the shared Shell, the framework's
// facilities and handlers, the configuration context and the event loop.
#pragma once

#include "framework/app.h"
#include "framework/result.h"
#include "shell/shell.h"
#include "url/url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// The executable's entry, on the backend main chose.
int program_main(int argc, char** argv, const fw::CreateApp& backend);

// The whole start; ends the process from inside the event loop, never returns.
[[noreturn]] void run(std::vector<std::string> args, const fw::CreateApp& backend);

// The built-in default origin, exactly as the build setting writes it.
std::string_view default_origin();

// Checks and normalises a value of TOVRA_URL to the URL of its origin ("scheme://host[:port]/").
// No value, or a blank one, gives the built-in default. The error is the one-line reason.
fw::Result<url::Url> parse_origin(std::optional<std::string_view> value);

// The origin to use for a value of TOVRA_URL (nullopt: unset). An invalid value adds its
// standard-error line to `err` and gives the default; invalid UTF-8 counts as unset. The
// error: the built-in default itself is invalid.
fw::Result<url::Url> choose_origin(std::optional<std::string_view> env_value, std::string& err);

// The framework's builder with the shell's facilities, in order, its managed Shell and
// its handlers.
fw::Builder shell_builder(std::vector<std::string> args, std::shared_ptr<Shell> shell);

// Runs `build` on a thread of its own with an 8 MiB stack (the context is large and
// built in one go; the main thread's stack is not ours to size) and waits for it. A
// thread that cannot start, or a build that fails or throws, ends the process with
// status 101 after one line on standard error.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
fw::Context build_context_on_thread(std::function<fw::Result<fw::Context>()> build);

// True when an argument (the program path included) is exactly "--in-tray".
bool in_tray_flag(const std::vector<std::string>& args);

} // namespace tovra
