// In-memory dialogs: every dialog shown, answered when the test says so (on a thread of
// its own, like the real one), or at once with a scripted answer.
#pragma once

#include "framework/dialog.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fw::testing {

class DialogsFake final : public Dialogs {
public:
    ~DialogsFake() override;

    Result<void> show_message(MessageDialog, std::function<void(DialogAnswer)> on_answer) override;

    // Every dialog shown, in order.
    std::vector<MessageDialog> shown() const;
    // Dialogs still waiting for an answer.
    std::size_t open_count() const;
    // Answers the oldest open dialog on a new thread and waits for the answer's handler
    // to finish. false when no dialog is open.
    bool answer(DialogAnswer);
    // Presses the accept or the cancel button of the oldest open dialog.
    bool accept();
    bool later();
    // Answers every future dialog at once with this (nullopt: leave them open).
    void auto_answer(std::optional<DialogAnswer>);
    // Makes show_message fail with this text.
    void fail_show(std::optional<std::string> error);

private:
    struct Open {
        MessageDialog dialog;
        std::function<void(DialogAnswer)> on_answer;
    };
    void run_answer(std::function<void(DialogAnswer)> fn, DialogAnswer a);

    mutable std::mutex m_lock;
    std::vector<MessageDialog> m_shown;
    std::deque<Open> m_open;
    std::optional<DialogAnswer> m_auto;
    std::optional<std::string> m_fail;
    std::vector<std::thread> m_threads;
};

} // namespace fw::testing
