// Native message dialogs (`app->facility<fw::Dialogs>()`).
//
// The facility also keeps pages from opening dialogs of their own: every webview gets a
// document-start script (dialog_page_script) that routes the page's alert() and confirm()
// to the facility's message command "plugin:dialog|message" through the page bridge. No
// page is granted that command, so the bridge's access check refuses it and no dialog opens.
#pragma once

#include "framework/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct DialogAnswer {
    enum class Kind {
        Ok, // the dialog's own OK/Yes answer
        Cancel, // its own Cancel/No answer, or dismissed (Escape, window closed)
        Custom, // a custom button: `text` is its label
    };
    Kind kind = Kind::Cancel;
    std::string text;
};

struct MessageDialog {
    std::string title;
    std::string message;
    // Custom labels of the two buttons; empty: the facility's own OK / Cancel.
    std::string ok_label;
    std::string cancel_label;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Main thread. Shows a window-less dialog and returns at once; `on_answer` runs once,
    // on a thread of its own, with the user's answer. The accept button answers Custom
    // with `ok_label` (Ok when it has none), the cancel button Custom with `cancel_label`
    // (Cancel when none); dismissing answers Cancel.
    virtual Result<void> show_message(MessageDialog, std::function<void(DialogAnswer)> on_answer) = 0;
};

// The command a page's alert/confirm turns into.
inline constexpr std::string_view DIALOG_MESSAGE_COMMAND = "plugin:dialog|message";

// The script the facility injects at document start into every top-level page.
std::string_view dialog_page_script();

} // namespace fw
