#include "framework/log.h"

#include "framework/files.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

// The log file: opened only as a regular file of its own (open_append_file: never through a
// link, never a pipe), each line written at once, and rotated when the next line would take
// it past the bound: the file becomes "<stem>.1<extension>", replacing the older one, and a
// new file starts.
class RotatingFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static Result<std::shared_ptr<RotatingFile>> open(std::filesystem::path file, std::size_t max_bytes)
    {
        auto fd = open_append_file(file);
        if (!fd)
            return fd.error();
        return std::shared_ptr<RotatingFile>(new RotatingFile(std::move(file), *fd, max_bytes));
    }
    ~RotatingFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (m_fd >= 0 && m_size > 0 && m_size + line.size() > m_max)
            rotate();
        std::string_view rest(line.data(), line.size());
        while (m_fd >= 0 && !rest.empty()) {
            auto n = ::write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a full disk loses the line here; standard output still has it
            rest.remove_prefix(std::size_t(n));
            m_size += std::size_t(n);
        }
    }
    // Every line went out with write(2): nothing waits in a buffer.
    void flush_() override { }

private:
    RotatingFile(std::filesystem::path file, int fd, std::size_t max_bytes)
        : m_file(std::move(file))
        , m_older(m_file.parent_path() / (m_file.stem().string() + ".1" + m_file.extension().string()))
        , m_fd(fd)
        , m_size(size_of(fd))
        , m_max(max_bytes)
    { }

    static std::size_t size_of(int fd)
    {
        struct stat st { };
        return ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
    }

    void rotate()
    {
        ::close(m_fd);
        m_fd = -1;
        // The rename replaces whatever is at the older name, a link included, without following it.
        bool moved = ::rename(m_file.c_str(), m_older.c_str()) == 0;
        auto fd = open_append_file(m_file);
        if (!fd) {
            // Whatever took the name in between is left alone; the lines go on to standard output.
            std::fprintf(stdout, "%s\n",
                format_line(Level::Warn, "log",
                    "cannot reopen the log file " + escaped(m_file.string()) + ": " + fd.message()
                        + "; logging to standard output only")
                    .c_str());
            std::fflush(stdout);
            return;
        }
        m_fd = *fd;
        // When the file could not be moved aside it starts again empty: the bound holds either way.
        if (!moved)
            (void)::ftruncate(m_fd, 0);
        m_size = size_of(m_fd);
    }

    std::filesystem::path m_file, m_older;
    int m_fd;
    std::size_t m_size;
    std::size_t m_max;
};

struct Made {
    std::shared_ptr<spdlog::logger> logger;
    std::string file_error; // why the file is not among the outputs; empty when it is, or none was asked
};

Made make_logger(const Settings& settings)
{
    Made made;
    std::vector<spdlog::sink_ptr> sinks;
    if (settings.to_stdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (!settings.file.empty()) {
        if (auto file = RotatingFile::open(settings.file, settings.max_file_bytes)) {
            sinks.push_back(std::move(file).value());
        } else {
            made.file_error = file.message();
            // Without the file the log still reaches standard output.
            if (!settings.to_stdout)
                sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        }
    }
    made.logger = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    // Lines are formatted here, so that every output and the tests see the same text.
    made.logger->set_pattern("%v");
    made.logger->set_level(spdlog::level::info);
    // Each line reaches standard output at once: a crash must not eat the last lines.
    made.logger->flush_on(spdlog::level::info);
    return made;
}

std::shared_ptr<spdlog::logger> current_logger()
{
    auto& s = state();
    std::lock_guard g(s.lock);
    if (!s.logger)
        s.logger = make_logger(Settings {}).logger;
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
    auto made = make_logger(settings);
    {
        auto& s = state();
        std::lock_guard g(s.lock);
        s.logger = std::move(made.logger);
    }
    if (!made.file_error.empty())
        warn("log", "cannot open the log file {}: {}; logging to standard output only",
            escaped(settings.file.string()), made.file_error);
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
