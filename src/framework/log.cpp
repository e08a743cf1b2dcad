#include "framework/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace fw::log {

namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<const Observer> observer;
};

State& state()
{
    // Never destroyed: detached threads may still log while the process runs its exit
    // handlers, and must not find the logger freed under them.
    static State* s = new State;
    return *s;
}

std::shared_ptr<spdlog::logger> make_logger(const Settings& settings)
{
    std::vector<spdlog::sink_ptr> sinks;
    if (settings.to_stdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (!settings.file.empty()) {
        try {
            // One rotated file is kept next to the current one.
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                settings.file.string(), settings.max_file_bytes, 1));
        } catch (const std::exception& e) {
            // Without the file the log still reaches standard output.
            auto fallback = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            fallback->set_pattern("%v");
            fallback->log(spdlog::details::log_msg("", spdlog::level::warn,
                format_line(Level::Warn, "log", std::string("cannot open the log file: ") + e.what())));
        }
    }
    auto logger = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    // Lines are formatted here, so that every output and the tests see the same text.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    // Each line reaches the file at once: a crash must not eat the last lines.
    logger->flush_on(spdlog::level::info);
    return logger;
}

std::shared_ptr<spdlog::logger> current_logger()
{
    auto& s = state();
    std::lock_guard g(s.lock);
    if (!s.logger)
        s.logger = make_logger(Settings {});
    return s.logger;
}

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    }
    return spdlog::level::info;
}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    }
    return "INFO";
}

} // namespace

void configure(const Settings& settings)
{
    auto logger = make_logger(settings);
    auto& s = state();
    std::lock_guard g(s.lock);
    s.logger = std::move(logger);
}

std::string format_line(Level level, std::string_view target, std::string_view message)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm {};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

void write(Level level, std::string_view target, std::string_view message)
{
    // Level Info: debug records go nowhere, not even to an observer.
    if (level == Level::Debug)
        return;
    std::shared_ptr<const Observer> observer;
    {
        auto& s = state();
        std::lock_guard g(s.lock);
        observer = s.observer;
    }
    if (observer && *observer)
        (*observer)(level, target, message);
    current_logger()->log(to_spdlog(level), "{}", format_line(level, target, message));
}

void set_observer(Observer observer)
{
    auto& s = state();
    std::lock_guard g(s.lock);
    s.observer = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

} // namespace fw::log
