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
        GErrorPtr error;
        auto context = launch_context();
        if (g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out()))
            return {};
        return fail(message_of(error, "no handler"));
    }
};

} // namespace

Result<void> install_opener(GtkApp& app, const AppSpec&)
{
    app.provide<Opener>(std::make_shared<GioOpener>());
    return {};
}

} // namespace fw::gtk
