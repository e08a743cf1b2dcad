// Log facility: standard output and "<product name>.log" in the app's log directory.
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

Result<void> install_log(GtkApp& app, const AppSpec& spec)
{
    // Configured once the loop starts, so that a later start that only hands its
    // arguments over never touches the running instance's file.
    app.on_started([&app, max = spec.log_max_bytes] {
        log::Settings settings;
        settings.max_file_bytes = max;
        if (auto dir = app.path().app_log_dir()) {
            std::error_code ec;
            std::filesystem::create_directories(dir.value(), ec);
            settings.file = dir.value() / (app.context().config.product_name + ".log");
        }
        log::configure(settings);
    });
    return {};
}

} // namespace fw::gtk
