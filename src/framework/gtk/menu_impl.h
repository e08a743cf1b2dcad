// The GTK backend's menus: one model per menu and item, shown as a GtkMenu for popups
// and mirrored as a dbusmenu tree for the tray. Only src/framework/gtk/ includes this.
#pragma once

#include "framework/gtk/gtk_private.h"
#include "framework/menu.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace fw::gtk {

class GtkMenuImpl;

// Made by make_on_main: deleted on the main thread.
class GtkMenuItemImpl final : public MenuItem {
public:
    GtkMenuItemImpl(GtkApp& app, MenuItemSpec spec, Kind kind);
    ~GtkMenuItemImpl() override;

    // Main thread.
    GtkWidget* widget(); // made on first use
    DbusmenuMenuitem* dbus_item(); // made on first use

private:
    Result<void> set_checked_impl(bool) override;
    Result<void> set_text_impl(std::string) override;
    Result<void> set_enabled_impl(bool) override;
    void apply(); // copies the model into the views

    std::string m_text;
    bool m_enabled;
    bool m_checked;
    GObjectPtr<GtkWidget> m_widget;
    gulong m_widget_handler = 0;
    GObjectPtr<DbusmenuMenuitem> m_dbus;
    gulong m_dbus_handler = 0;
};

// Made by make_on_main: deleted on the main thread.
class GtkMenuImpl final : public Menu {
public:
    explicit GtkMenuImpl(GtkApp& app)
        : Menu(app.shared())
    { }

    // Main thread. Exports the menu as dbusmenu at this object path (once).
    Result<void> export_dbusmenu(const char* object_path);
    const std::string& dbus_path() const { return m_dbus_path; }

private:
    Result<void> insert_impl(std::shared_ptr<MenuItem>, std::size_t position) override;
    Result<void> popup_impl(std::shared_ptr<Window>, LogicalPosition) override;

    std::vector<std::shared_ptr<GtkMenuItemImpl>> m_items; // main thread
    GObjectPtr<GtkWidget> m_menu; // the popup, made on first use
    GObjectPtr<DbusmenuServer> m_server; // when exported
    GObjectPtr<DbusmenuMenuitem> m_root; // when exported
    std::string m_dbus_path;
};

Result<void> install_menus(GtkApp&);
Result<void> install_tray(GtkApp&);

} // namespace fw::gtk
