// The dialog facility: window-less GtkMessageDialogs whose answer goes to a thread of its
// own, and the page script that keeps pages from opening dialogs.
#include "framework/dialog.h"
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

namespace {

struct Pending {
    GtkApp* app;
    std::string ok_label, cancel_label;
    std::function<void(DialogAnswer)> on_answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    DialogAnswer answer;
    switch (response) {
    case GTK_RESPONSE_ACCEPT:
    case GTK_RESPONSE_OK:
    case GTK_RESPONSE_YES:
        answer = pending->ok_label.empty() ? DialogAnswer { DialogAnswer::Kind::Ok, {} }
                                           : DialogAnswer { DialogAnswer::Kind::Custom, pending->ok_label };
        break;
    case GTK_RESPONSE_CANCEL:
    case GTK_RESPONSE_NO:
        answer = pending->cancel_label.empty()
            ? DialogAnswer { DialogAnswer::Kind::Cancel, {} }
            : DialogAnswer { DialogAnswer::Kind::Custom, pending->cancel_label };
        break;
    default: // closed, Escape
        answer = { DialogAnswer::Kind::Cancel, {} };
        break;
    }
    // The answer may start long work (an install); it never runs on the main thread.
    pending->app->spawn_thread(
        [fn = std::move(pending->on_answer), answer = std::move(answer)] { fn(answer); });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkApp& app)
        : m_app(app)
    { }

    Result<void> show_message(MessageDialog spec, std::function<void(DialogAnswer)> on_answer) override
    {
        if (!m_app.on_main_thread())
            return fail("dialogs are shown from the main thread");
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
            GTK_BUTTONS_NONE, "%s", spec.message.c_str());
        if (!dialog)
            return fail("could not create the dialog");
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
        gtk_window_set_role(GTK_WINDOW(dialog), "message-dialog");
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_add_button(GTK_DIALOG(dialog),
            spec.cancel_label.empty() ? "_Cancel" : spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(
            GTK_DIALOG(dialog), spec.ok_label.empty() ? "_OK" : spec.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto* pending = new Pending { &m_app, spec.ok_label, spec.cancel_label, std::move(on_answer) };
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(on_response), pending,
            [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
        return {};
    }

private:
    GtkApp& m_app;
};

} // namespace

Result<void> install_dialog(GtkApp& app, const AppSpec&)
{
    app.provide<Dialogs>(std::make_shared<GtkDialogs>(app));
    app.add_page_script(std::string(dialog_page_script()));
    return {};
}

} // namespace fw::gtk
