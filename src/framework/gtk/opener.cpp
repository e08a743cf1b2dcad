// Opener facility: the system's default handler for a URL's scheme, through GIO.
#include "framework/opener.h"
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

namespace {

class GioOpener final : public Opener {
public:
    // GIO looks the handler up under its own locks and spawns it without touching GTK, so
    // this needs no trip to the main thread and does not wait on it.
    Result<void> open_url(const std::string& url) override
    {
        GError* error = nullptr;
        GAppLaunchContext* context = launch_context();
        const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
        g_object_unref(context);
        if (launched)
            return {};
        std::string message = error ? error->message : "no handler";
        g_clear_error(&error);
        return fail(std::move(message));
    }
};

} // namespace

Result<void> install_opener(GtkApp& app, const AppSpec&)
{
    app.provide<Opener>(std::make_shared<GioOpener>());
    return {};
}

} // namespace fw::gtk
