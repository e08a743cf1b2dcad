#include "framework/testing/dialog_fake.h"

namespace fw::testing {

DialogsFake::~DialogsFake()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard g(m_lock);
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

Result<void> DialogsFake::show_message(MessageDialog dialog, std::function<void(DialogAnswer)> on_answer)
{
    std::optional<DialogAnswer> now;
    {
        std::lock_guard g(m_lock);
        if (m_fail)
            return fail(*m_fail);
        m_shown.push_back(dialog);
        if (m_auto)
            now = m_auto;
        else
            m_open.push_back({ std::move(dialog), std::move(on_answer) });
    }
    if (now) {
        // Like the real facility: the answer never runs on the caller's thread.
        std::lock_guard g(m_lock);
        m_threads.emplace_back([fn = std::move(on_answer), a = *now] { fn(a); });
    }
    return {};
}

std::vector<MessageDialog> DialogsFake::shown() const
{
    std::lock_guard g(m_lock);
    return m_shown;
}

std::size_t DialogsFake::open_count() const
{
    std::lock_guard g(m_lock);
    return m_open.size();
}

void DialogsFake::run_answer(std::function<void(DialogAnswer)> fn, DialogAnswer a)
{
    std::thread t([fn = std::move(fn), a = std::move(a)] { fn(a); });
    t.join();
}

bool DialogsFake::answer(DialogAnswer a)
{
    Open open;
    {
        std::lock_guard g(m_lock);
        if (m_open.empty())
            return false;
        open = std::move(m_open.front());
        m_open.pop_front();
    }
    run_answer(std::move(open.on_answer), std::move(a));
    return true;
}

bool DialogsFake::accept()
{
    std::string label;
    {
        std::lock_guard g(m_lock);
        if (m_open.empty())
            return false;
        label = m_open.front().dialog.ok_label;
    }
    return answer(label.empty() ? DialogAnswer { DialogAnswer::Kind::Ok, {} }
                                : DialogAnswer { DialogAnswer::Kind::Custom, label });
}

bool DialogsFake::later()
{
    std::string label;
    {
        std::lock_guard g(m_lock);
        if (m_open.empty())
            return false;
        label = m_open.front().dialog.cancel_label;
    }
    return answer(label.empty() ? DialogAnswer { DialogAnswer::Kind::Cancel, {} }
                                : DialogAnswer { DialogAnswer::Kind::Custom, label });
}

void DialogsFake::auto_answer(std::optional<DialogAnswer> a)
{
    std::lock_guard g(m_lock);
    m_auto = std::move(a);
}

void DialogsFake::fail_show(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_fail = std::move(error);
}

} // namespace fw::testing
