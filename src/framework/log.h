// The one logger: standard output and, once configured, a rotating file.
// Lines: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC. Level Info: debug records are dropped.
// Thread-safe; any thread may log.
#pragma once

#include "framework/result.h"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

namespace fw::log {

enum class Level { Error, Warn, Info, Debug };

struct Settings {
    std::filesystem::path file; // empty: standard output only
    std::size_t max_file_bytes = 2'000'000; // one rotated file kept
    bool to_stdout = true;
};

// Called once by the app at start (log facility).
void configure(const Settings&);

void write(Level, std::string_view target, std::string_view message);

// The formatted line, without newline, as it goes to every output.
std::string format_line(Level, std::string_view target, std::string_view message);

// A value taken from outside (a page, a link, a file) made safe for a log line: C0
// controls, DEL, C1 controls and the line and paragraph separators become escapes
// ("\n", "\t", "\r", otherwise "\u{1b}"), and a byte that is not UTF-8 becomes "\xff",
// so the value can neither end the line nor reach a terminal as a control sequence.
// Everything else, backslashes included, is kept as it is.
std::string escaped(std::string_view value);

// Tests: observe every record (level, target, message). Pass nullptr to remove.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer);

template <class... A> void info(std::string_view target, fmt::format_string<A...> f, A&&... a)
{
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A> void warn(std::string_view target, fmt::format_string<A...> f, A&&... a)
{
    write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A> void error(std::string_view target, fmt::format_string<A...> f, A&&... a)
{
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

// For a call whose failure the caller can't act on: a failure is logged as a warning
// ("{why}: {error}", the error escaped, since it may quote outside text) and the caller
// carries on. Replaces discarding the result with (void).
template <class T> void log_if_failed(std::string_view target, const Result<T>& result, std::string_view why)
{
    if (!result)
        write(Level::Warn, target, fmt::format("{}: {}", why, escaped(result.message())));
}

} // namespace fw::log
