// Log capture: every record the framework logs, kept for the test to read.
#include "framework/testing/testing.h"

namespace fw::testing {

// Lock and records are kept apart from the capture object so the log observer and the capture can
// both hold them.
struct LogCapture::Shared {
    std::mutex lock;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture()
    : m_shared(std::make_shared<Shared>())
{
    // The lambda holds its own copy of the shared pointer, so the state it appends to lives as
    // long as the observer does.
    log::set_observer(
        [shared = m_shared](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard g(shared->lock);
            shared->records.push_back({ level, std::string(target), std::string(message) });
        });
}

LogCapture::~LogCapture()
{
    // Detaches from the log, so later records are not kept.
    log::set_observer(nullptr);
}

// Copies under the lock, so callers iterate while other threads keep logging.
std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard g(m_shared->lock);
    return m_shared->records;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> out;
    for (auto& r : records())
        out.push_back(r.message);
    return out;
}

// Matches a substring of the message only; an empty text matches every record.
std::vector<LogRecord> LogCapture::matching(std::string_view text) const
{
    std::vector<LogRecord> out;
    for (auto& r : records())
        if (r.message.find(text) != std::string::npos)
            out.push_back(r);
    return out;
}

void LogCapture::clear()
{
    std::lock_guard g(m_shared->lock);
    m_shared->records.clear();
}

} // namespace fw::testing
