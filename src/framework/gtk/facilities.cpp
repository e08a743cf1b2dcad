// The facilities this backend can install, by the name the Builder registers them under.
// A facility lives in its own file (src/framework/gtk/<facility>.cpp) and adds one line
// here; its installer runs while the app is built, in registration order. Installers
// must stay cheap: a later start that only forwards its arguments builds the app too.
// Work that needs the running loop, the session bus or GTK goes into app.on_started().
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

Result<void> install_log(GtkApp&, const AppSpec&);
Result<void> install_window_state(GtkApp&, const AppSpec&);
Result<void> install_opener(GtkApp&, const AppSpec&);
Result<void> install_deep_link(GtkApp&, const AppSpec&);
Result<void> install_updater(GtkApp&, const AppSpec&);
Result<void> install_dialog(GtkApp&, const AppSpec&);
Result<void> install_login_item(GtkApp&, const AppSpec&);

const std::vector<FacilityEntry>& facility_table()
{
    static const std::vector<FacilityEntry> table {
        { "log", install_log },
        { "window-state", install_window_state },
        { "opener", install_opener },
        { "deep-link", install_deep_link },
        { "updater", install_updater },
        { "dialog", install_dialog },
        { "login-item", install_login_item },
    };
    return table;
}

} // namespace fw::gtk
