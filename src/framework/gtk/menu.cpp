// Menus on GTK: a GtkMenu for popups, mirrored as a dbusmenu tree when a tray icon
// exports the menu. Each item keeps its state here and copies it into whichever views
// exist, so a relabel shows in both.
#include "framework/gtk/menu_impl.h"

namespace fw::gtk {

namespace {

class GtkMenuFactory final : public MenuFactory {
public:
    explicit GtkMenuFactory(GtkApp& app)
        : m_app(app)
    { }

    Result<std::shared_ptr<MenuItem>> item_impl(MenuItemSpec spec, MenuItem::Kind kind) override
    {
        return std::shared_ptr<MenuItem>(make_on_main<GtkMenuItemImpl>(m_app, std::move(spec), kind));
    }
    Result<std::shared_ptr<Menu>> menu_impl() override
    {
        return std::shared_ptr<Menu>(make_on_main<GtkMenuImpl>(m_app));
    }

private:
    GtkApp& m_app;
};

} // namespace

// ---- items ----

GtkMenuItemImpl::GtkMenuItemImpl(GtkApp& app, MenuItemSpec spec, Kind kind)
    : MenuItem(app.shared(), std::move(spec.id), kind)
    , m_text(std::move(spec.text))
    , m_enabled(spec.enabled)
    , m_checked(spec.checked.value_or(false))
{ }

GtkMenuItemImpl::~GtkMenuItemImpl()
{
    // Handlers go first so that no signal reaches a half-destroyed item.
    if (m_widget && m_widget_handler)
        g_signal_handler_disconnect(m_widget.get(), m_widget_handler);
    if (m_dbus && m_dbus_handler)
        g_signal_handler_disconnect(m_dbus.get(), m_dbus_handler);
}

Result<void> GtkMenuItemImpl::set_checked_impl(bool v)
{
    m_checked = v;
    apply();
    return {};
}

Result<void> GtkMenuItemImpl::set_text_impl(std::string v)
{
    m_text = std::move(v);
    apply();
    return {};
}

Result<void> GtkMenuItemImpl::set_enabled_impl(bool v)
{
    m_enabled = v;
    apply();
    return {};
}

void GtkMenuItemImpl::apply()
{
    if (GtkWidget* widget = m_widget.get(); widget && kind() != Kind::Separator) {
        // A programmatic check change emits "activate" on GTK 3: keep it from looking
        // like the user's choice.
        g_signal_handler_block(widget, m_widget_handler);
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), m_text.c_str());
        gtk_widget_set_sensitive(widget, m_enabled);
        if (kind() == Kind::Check)
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), m_checked);
        g_signal_handler_unblock(widget, m_widget_handler);
    }
    if (DbusmenuMenuitem* dbus = m_dbus.get(); dbus && kind() != Kind::Separator) {
        dbusmenu_menuitem_property_set(dbus, DBUSMENU_MENUITEM_PROP_LABEL, m_text.c_str());
        dbusmenu_menuitem_property_set_bool(dbus, DBUSMENU_MENUITEM_PROP_ENABLED, m_enabled);
        if (kind() == Kind::Check)
            dbusmenu_menuitem_property_set_int(dbus, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                m_checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                          : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
}

GtkWidget* GtkMenuItemImpl::widget()
{
    if (m_widget)
        return m_widget.get();
    switch (kind()) {
    case Kind::Separator:
        m_widget = ref_object(gtk_separator_menu_item_new());
        break;
    case Kind::Check:
        m_widget = ref_object(gtk_check_menu_item_new_with_label(m_text.c_str()));
        break;
    case Kind::Normal:
        m_widget = ref_object(gtk_menu_item_new_with_label(m_text.c_str()));
        break;
    }
    if (kind() != Kind::Separator) {
        m_widget_handler
            = g_signal_connect(m_widget.get(), "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                  auto* item = static_cast<GtkMenuItemImpl*>(self);
                  if (item->kind() == Kind::Check)
                      item->m_checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
                  item->dispatch_activation();
              }),
                this);
        apply();
    }
    gtk_widget_show(m_widget.get());
    return m_widget.get();
}

DbusmenuMenuitem* GtkMenuItemImpl::dbus_item()
{
    if (m_dbus)
        return m_dbus.get();
    m_dbus = GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new());
    if (kind() == Kind::Separator) {
        dbusmenu_menuitem_property_set(m_dbus.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        return m_dbus.get();
    }
    if (kind() == Kind::Check)
        dbusmenu_menuitem_property_set(
            m_dbus.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    // dbusmenu numbers its items itself; the handler carries our item, and so our id.
    m_dbus_handler = g_signal_connect(m_dbus.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
        G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer self) {
            auto* item = static_cast<GtkMenuItemImpl*>(self);
            if (!item->m_enabled)
                return;
            if (item->kind() == Kind::Check)
                item->m_checked = !item->m_checked;
            item->apply();
            item->dispatch_activation();
        }),
        this);
    apply();
    return m_dbus.get();
}

// ---- menus ----

Result<void> GtkMenuImpl::insert_impl(std::shared_ptr<MenuItem> item, std::size_t position)
{
    auto impl = std::dynamic_pointer_cast<GtkMenuItemImpl>(item);
    if (!impl)
        return fail("not an item of this backend's menus");
    position = std::min(position, m_items.size());
    m_items.insert(m_items.begin() + std::ptrdiff_t(position), impl);
    if (m_menu)
        gtk_menu_shell_insert(GTK_MENU_SHELL(m_menu.get()), impl->widget(), gint(position));
    if (m_root)
        dbusmenu_menuitem_child_add_position(m_root.get(), impl->dbus_item(), guint(position));
    return {};
}

Result<void> GtkMenuImpl::popup_impl(std::shared_ptr<Window> shown_in, LogicalPosition at)
{
    auto gtk_window = std::dynamic_pointer_cast<GtkWindowImpl>(shown_in);
    if (!gtk_window)
        return fail("not a window of this backend");
    GtkWindowImpl& window = *gtk_window;
    if (window.closed())
        return fail("the window is gone");
    GtkWidget* toplevel = GTK_WIDGET(window.gtk_window());
    if (!gtk_widget_get_visible(toplevel) || !gtk_widget_get_window(toplevel))
        return fail("the window is not on screen");
    if (!m_menu) {
        m_menu = ref_object(gtk_menu_new());
        for (auto& item : m_items)
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), item->widget());
    }
    // The point is in the client area; the toplevel's GdkWindow may also hold
    // client-side decorations.
    int x = int(at.x), y = int(at.y);
    if (GtkWidget* area = window.container())
        gtk_widget_translate_coordinates(area, toplevel, int(at.x), int(at.y), &x, &y);
    GdkRectangle rect { x, y, 1, 1 };
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    // GTK wants the event that asked for the menu; a page's request comes through the
    // bridge, not an event, so stand in a button press on the window.
    Owned<GdkEvent, gdk_event_free> trigger(gtk_get_current_event());
    if (!trigger) {
        trigger.reset(gdk_event_new(GDK_BUTTON_PRESS));
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = GDK_BUTTON_PRIMARY;
        if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window)))
            gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(seat));
    }
    gtk_menu_popup_at_rect(GTK_MENU(m_menu.get()), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST,
        GDK_GRAVITY_NORTH_WEST, trigger.get());
    if (!gtk_widget_get_visible(m_menu.get()))
        return fail("the menu could not be shown");
    return {};
}

Result<void> GtkMenuImpl::export_dbusmenu(const char* object_path)
{
    if (m_server)
        return {};
    m_root = GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new());
    for (auto& item : m_items)
        dbusmenu_menuitem_child_append(m_root.get(), item->dbus_item());
    m_server = GObjectPtr<DbusmenuServer>(dbusmenu_server_new(object_path));
    if (!m_server) {
        m_root.reset();
        return fail("the menu could not be exported");
    }
    dbusmenu_server_set_root(m_server.get(), m_root.get());
    m_dbus_path = object_path;
    return {};
}

Result<void> install_menus(GtkApp& app)
{
    app.provide<MenuFactory>(std::make_shared<GtkMenuFactory>(app));
    return {};
}

} // namespace fw::gtk
