// What the notification feature keeps for the life of the process: the page commands'
// rate limits, the shown notifications that can still be clicked, and the one writer of
// their file. Managed state (`app->try_state<NotificationState>()`), put in place by
// setup's click-map step before the page or the notification centre can reach it. The
// lock rules of `Locked` hold here too: copy in or out only, never two at once.
#pragma once

#include "notifications/click_map.h"
#include "notifications/rate_limiter.h"
#include "shell/shell.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace tovra {

struct NotificationState {
    Locked<RateLimiter> notify_limiter;
    Locked<RateLimiter> clear_limiter;
    Locked<ClickMap> clicks;
    ClickWriter click_writer;

    // Set at most once, by setup, before anything reads it.
    void set_click_file(std::filesystem::path p)
    {
        std::call_once(m_click_file_once, [&] {
            m_click_file = std::move(p);
            m_click_file_set.store(true);
        });
    }
    const std::filesystem::path* click_file() const
    {
        return m_click_file_set.load() ? &m_click_file : nullptr;
    }

private:
    std::once_flag m_click_file_once;
    std::atomic<bool> m_click_file_set { false };
    std::filesystem::path m_click_file;
};

} // namespace tovra
