// The tray icon as a StatusNotifierItem exported straight over GDBus, with its menu as
// dbusmenu. The panel's host finds it through org.kde.StatusNotifierWatcher; without a
// watcher on the bus there is no tray. When the watcher restarts, the item registers
// again.
#include "framework/tray.h"
#include "framework/gtk/menu_impl.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <unistd.h>

namespace fw::gtk {

namespace {

// Serves both as the watcher's well-known bus name and as its interface name in
// RegisterStatusNotifierItem calls. It is also the name watched so the item can register again.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
// Every bus call here waits at most this long, 2 seconds. The synchronous calls in start therefore
// cannot hold the main thread for longer than that each.
constexpr int CALL_TIMEOUT_MS = 2000;

// Introspection data for the item; start registers its first interface. on_get_property must
// answer each property listed here with a value of the stated type.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A pixmap ready for IconPixmap: bytes holds width × height × 4 bytes, row after row, top to
// bottom.
struct Argb {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes; // A, R, G, B per pixel
};

// The SNI pixmap: 32-bit ARGB in network byte order.
Result<Argb> to_argb(const TrayImage& image)
{
    Argb out;
    // Raw RGBA must be exactly width × height × 4 bytes. For example, a 16×16 image needs 1024. A
    // zero width or height is refused even though zero bytes would then match.
    if (image.format == TrayImage::Format::Rgba) {
        if (image.width == 0 || image.height == 0
            || image.bytes.size() != std::size_t(image.width) * image.height * 4)
            return fail("the tray image's size does not match its pixels");
        out.width = int(image.width);
        out.height = int(image.height);
        out.bytes.resize(image.bytes.size());
        // Each 4-byte pixel is reordered from R,G,B,A to A,R,G,B. For example, 10,20,30,255
        // becomes 255,10,20,30.
        for (std::size_t i = 0; i < image.bytes.size(); i += 4) {
            out.bytes[i] = image.bytes[i + 3];
            out.bytes[i + 1] = image.bytes[i];
            out.bytes[i + 2] = image.bytes[i + 1];
            out.bytes[i + 3] = image.bytes[i + 2];
        }
        return out;
    }
    // Any other format is decoded as PNG through gdk-pixbuf: the whole buffer is written at once,
    // then the loader is closed to finish decoding.
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return fail("no PNG loader");
    GErrorPtr error;
    // Because of &&, close only runs after a successful write; a failed write leaves the loader
    // open for the close below.
    bool ok = gdk_pixbuf_loader_write(loader.get(), image.bytes.data(), image.bytes.size(), error.out())
        && gdk_pixbuf_loader_close(loader.get(), error.out());
    // The pixbuf belongs to the loader, so it is only read while loader is still alive in this
    // function.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf) {
        // A loader is closed before it goes; this close fails too, and says nothing new.
        if (!ok)
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        return fail(message_of(error, "the tray image could not be read"));
    }
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    // Rows may be padded, so each pixel is found through the stride rather than width × channels.
    // channels is 3 without alpha and 4 with it.
    int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* px = gdk_pixbuf_read_pixels(pixbuf);
    out.width = w;
    out.height = h;
    out.bytes.reserve(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guint8* p = px + y * stride + x * channels;
            // Pixels from an image without alpha become fully opaque (255).
            out.bytes.insert(out.bytes.end(), { alpha ? p[3] : guint8(255), p[0], p[1], p[2] });
        }
    return out;
}

// Builds tray icons, each with its own number. That number keeps the object paths, menu paths and
// bus names of several icons in one process apart.
class SniTray final : public Tray {
public:
    explicit SniTray(GtkApp& app)
        : Tray(app.shared())
        , m_app(app)
    { }

private:
    Result<std::shared_ptr<TrayIcon>> build_impl(TrayIconConfig) override;

    GtkApp& m_app;
    // Counts only icons whose start succeeded, so a failed build leaves the number free for the
    // next one.
    int m_count = 0; // main thread
};

// Made by make_on_main: deleted, and so taken off the bus, on the main thread.
class SniTrayIcon final : public TrayIcon {
public:
    SniTrayIcon(GtkApp& app, TrayIconConfig config, Argb pixmap, int number)
        : TrayIcon(app.shared(), config.id, config.on_event)
        , m_app(app)
        , m_config(std::move(config))
        , m_pixmap(std::move(pixmap))
        , m_number(number)
    { }
    // Unexports on destruction, so an icon dropped without remove still leaves the bus. stop
    // tolerates being called twice.
    ~SniTrayIcon() override { stop(); }

    // Main thread: export the item and its menu, register with the watcher.
    Result<void> start()
    {
        if (GDBusConnection* bus = m_app.dbus())
            m_bus = ref_object(bus);
        else
            return fail("no session bus");
        // Checked before anything is exported, so a missing watcher fails start with nothing to
        // undo.
        if (!watcher_present())
            return fail("no StatusNotifierWatcher on the session bus");

        // Icon 1 uses the plain paths. Icon 2 gets /StatusNotifierItem/Menu2 and
        // /StatusNotifierItem2, and so on.
        std::string menu_path = "/StatusNotifierItem/Menu";
        if (m_number > 1)
            menu_path += std::to_string(m_number);
        // Only menus of this GTK backend can be exported as dbusmenu. With no menu at all,
        // m_menu_path stays empty and the Menu property reports "/".
        if (auto menu = std::dynamic_pointer_cast<GtkMenuImpl>(m_config.menu)) {
            if (auto exported = menu->export_dbusmenu(menu_path.c_str()); !exported)
                return exported.error();
            m_menu_path = menu->dbus_path();
        } else if (m_config.menu) {
            return fail("not a menu of this backend");
        }

        GErrorPtr error;
        Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(ITEM_XML, error.out()));
        if (!node)
            return fail(message_of(error));
        // There is no set_property entry, since every property in ITEM_XML is read-only.
        static const GDBusInterfaceVTable vtable { &SniTrayIcon::on_method, &SniTrayIcon::on_get_property,
            nullptr, {} };
        m_object_path = m_number > 1 ? std::string(ITEM_PATH) + std::to_string(m_number) : ITEM_PATH;
        // this is the user data for every method and property call, so the registration must end
        // before the icon does; stop, run from the destructor, sees to that.
        m_registration = g_dbus_connection_register_object(
            m_bus.get(), m_object_path.c_str(), node->interfaces[0], &vtable, this, nullptr, error.out());
        if (!m_registration)
            return fail(message_of(error));

        // A well-known name of the usual form; the unique name serves when it is taken.
        m_bus_name
            = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_number);
        GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", m_bus_name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr));
        // No reply within the timeout leaves result at 0. That also falls back to the unique name,
        // for example ":1.42".
        guint result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        if (result != 1 /* primary owner */)
            m_bus_name = g_dbus_connection_get_unique_name(m_bus.get());

        // The first registration is synchronous, so start returns an error when the watcher
        // refuses the item.
        if (auto registered = register_sync(); !registered)
            return registered;

        // Only a later appearance of the watcher needs a new registration.
        m_watch = g_bus_watch_name_on_connection(m_bus.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &SniTrayIcon::on_watcher_appeared, &SniTrayIcon::on_watcher_vanished, this, nullptr);
        return {};
    }

    // Unexports the item; GDBus calls our vtable on the main thread, so this runs there.
    void stop()
    {
        // Idempotent: m_bus is reset at the end, so the destructor running after remove_impl
        // returns here at once.
        if (!m_bus)
            return;
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_registration)
            g_dbus_connection_unregister_object(m_bus.get(), m_registration);
        m_bus.reset();
        m_watch = m_registration = 0;
    }

private:
    // The tooltip text serves as both Title and ToolTip, so both change signals go out. They carry
    // no data; the new text is read back through on_get_property from m_config.
    Result<void> set_tooltip_impl(std::string tooltip) override
    {
        m_config.tooltip = std::move(tooltip);
        emit("NewTitle");
        emit("NewToolTip");
        return {};
    }
    void remove_impl() override { stop(); }

    // A call to the bus daemon whose answer has this type; nothing when it gave none.
    GVariantPtr ask_bus(const char* method, GVariant* params, const char* reply_type)
    {
        // Errors are discarded. A failed call, a timeout or a reply of another type yields an
        // empty pointer, which callers read as no or as "".
        return GVariantPtr(g_dbus_connection_call_sync(m_bus.get(), "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr));
    }

    // No answer from the bus daemon counts as no watcher.
    bool watcher_present()
    {
        gboolean has = FALSE;
        if (auto reply = ask_bus("NameHasOwner", g_variant_new("(s)", WATCHER_NAME), "(b)"))
            g_variant_get(reply.get(), "(b)", &has);
        return has;
    }

    // NO_AUTO_START keeps the call from starting a watcher through bus activation, so only a
    // running watcher can accept the item.
    Result<void> register_sync()
    {
        GErrorPtr error;
        GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
            "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, error.out()));
        if (!reply)
            return fail(message_of(error));
        // Remembering the owner lets on_watcher_appeared skip the report of the watcher that is
        // already there. Without it, the item would register twice at start.
        m_registered_with = watcher_owner();
        return {};
    }

    std::string watcher_owner()
    {
        std::string owner;
        if (auto reply = ask_bus("GetNameOwner", g_variant_new("(s)", WATCHER_NAME), "(s)")) {
            const char* s = nullptr;
            g_variant_get(reply.get(), "(&s)", &s);
            owner = s ? s : "";
        }
        return owner;
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data)
    {
        auto* self = static_cast<SniTrayIcon*>(data);
        // For example, after registering with ":1.7" the watch reports ":1.7" and returns here.
        // After a restart it reports ":1.9", and the item registers again.
        if (owner && self->m_registered_with == owner)
            return;
        self->m_registered_with = owner ? owner : "";
        // Asynchronous, so the main loop does not wait on the watcher. The reply callback uses no
        // icon state and gets no user data, so it can run after the icon is gone.
        g_dbus_connection_call(
            self->m_bus.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
            g_variant_new("(s)", self->m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            CALL_TIMEOUT_MS, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer) {
                GErrorPtr error;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
                if (error)
                    log::warn(LOG_TARGET, "tray: registering again with the watcher failed: {}",
                        log::escaped(error->message));
            },
            nullptr);
    }

    // Clearing the owner makes the next appearance register again, even if the same unique name
    // were to come back.
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<SniTrayIcon*>(data)->m_registered_with.clear();
    }

    // Signals go out only while the object is registered, so after stop they are dropped. A null
    // destination broadcasts them to every listener.
    void emit(const char* signal, GVariant* params = nullptr)
    {
        if (m_bus && m_registration)
            g_dbus_connection_emit_signal(
                m_bus.get(), nullptr, m_object_path.c_str(), ITEM_INTERFACE, signal, params, nullptr);
    }

    // Each host request becomes one button-up click at the coordinates the host passed.
    void fire(TrayEvent::Kind kind, TrayEvent::Button button, int x, int y)
    {
        TrayEvent e;
        e.kind = kind;
        e.button = button;
        e.state = TrayEvent::ButtonState::Up;
        e.position = LogicalPosition { double(x), double(y) };
        dispatch(e);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* params, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<SniTrayIcon*>(data);
        std::string_view name(method);
        gint x = 0, y = 0;
        // Only these three methods carry (ii); Scroll's arguments are never read.
        if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")
            g_variant_get(params, "(ii)", &x, &y);
        // The caller is answered before the event is dispatched, so a slow handler does not delay
        // the reply. Scroll is answered too but raises no event.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate")
            self->fire(TrayEvent::Kind::Click, TrayEvent::Button::Left, x, y);
        else if (name == "SecondaryActivate")
            self->fire(TrayEvent::Kind::Click, TrayEvent::Button::Middle, x, y);
        else if (name == "ContextMenu")
            self->fire(TrayEvent::Kind::Click, TrayEvent::Button::Right, x, y);
    }

    // Builds one (width, height, bytes) entry, or an empty array when there is no pixmap. The
    // result is returned to GDBus as the property value.
    GVariant* pixmaps() const
    {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        if (!m_pixmap.bytes.empty()) {
            GVariant* data = g_variant_new_fixed_array(
                G_VARIANT_TYPE_BYTE, m_pixmap.bytes.data(), m_pixmap.bytes.size(), sizeof(uint8_t));
            g_variant_builder_add(&b, "(ii@ay)", m_pixmap.width, m_pixmap.height, data);
        }
        return g_variant_builder_end(&b);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
        const gchar* property, GError** error, gpointer data)
    {
        auto* self = static_cast<SniTrayIcon*>(data);
        std::string_view p(property);
        // Most answers are constant: the category and status are fixed, WindowId is 0, and no
        // theme icon names are given. Only IconPixmap carries the picture.
        if (p == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (p == "Id")
            return g_variant_new_string(self->id().c_str());
        if (p == "Title")
            return g_variant_new_string(self->m_config.tooltip.c_str());
        if (p == "Status")
            return g_variant_new_string("Active");
        if (p == "WindowId")
            return g_variant_new_int32(0);
        if (p == "IconName" || p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName"
            || p == "AttentionMovieName")
            return g_variant_new_string("");
        if (p == "IconPixmap")
            return self->pixmaps();
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // ToolTip is (icon name, pixmaps, title, text); only the title slot holds the tooltip, and
        // the rest stay empty.
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "",
                g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), self->m_config.tooltip.c_str(),
                "");
        // menu_on_left_click is reported as ItemIsMenu, which tells the host to treat a primary
        // click as a request for the menu.
        if (p == "ItemIsMenu")
            return g_variant_new_boolean(self->m_config.menu_on_left_click);
        if (p == "Menu")
            return g_variant_new_object_path(self->m_menu_path.empty() ? "/" : self->m_menu_path.c_str());
        // Reached only for a name that is not handled above.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    GtkApp& m_app;
    TrayIconConfig m_config;
    Argb m_pixmap;
    int m_number;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_registration = 0;
    guint m_watch = 0;
    std::string m_object_path;
    std::string m_menu_path;
    std::string m_bus_name;
    std::string m_registered_with; // the watcher's unique name we registered with
};

// The image is converted first, so a bad image fails before anything touches the bus. The
// candidate number is m_count + 1, for example 1 for the first icon. If start fails, the icon is
// dropped and its destructor unexports what was already registered.
Result<std::shared_ptr<TrayIcon>> SniTray::build_impl(TrayIconConfig config)
{
    auto pixmap = to_argb(config.icon);
    if (!pixmap)
        return pixmap.error();
    auto icon = make_on_main<SniTrayIcon>(m_app, std::move(config), std::move(pixmap).value(), m_count + 1);
    if (auto started = icon->start(); !started)
        return started.error();
    ++m_count;
    return std::shared_ptr<TrayIcon>(icon);
}

} // namespace

// Always succeeds; a missing watcher or session bus shows only when an icon is built.
Result<void> install_tray(GtkApp& app)
{
    app.provide<Tray>(std::make_shared<SniTray>(app));
    return {};
}

} // namespace fw::gtk
