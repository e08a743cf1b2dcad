// Windows: a GtkApplicationWindow holding a GtkLayout on which webviews are placed at
// logical positions. GtkLayout does not pass its children's sizes up as a minimum, so the
// window can still be made smaller than the webviews it holds.
#include "framework/gtk/gtk_private.h"

#include <cctype>

namespace fw::gtk {

namespace {

bool ends_with_dark(std::string name)
{
    for (auto& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name.size() >= 5 && (name.ends_with("-dark") || name.ends_with(":dark"));
}

WindowEvent make_event(WindowEvent::Kind kind)
{
    WindowEvent event {};
    event.kind = kind;
    return event;
}

GdkPixbuf* icon_pixbuf(const Image& image)
{
    if (image.width == 0 || image.height == 0
        || image.rgba.size() < std::size_t(image.width) * image.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), std::size_t(image.width) * image.height * 4);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height), int(image.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowConfig& config)
    : Window(config.label)
    , m_app(app)
{
    m_window = GTK_WINDOW(gtk_application_window_new(app.gapp()));
    // We own a reference so that the pointer stays valid until we let go of it.
    g_object_ref_sink(m_window);
    gtk_window_set_title(m_window, config.title.c_str());
    gtk_window_set_default_size(m_window, std::max(1, int(config.inner_size.width + 0.5)),
        std::max(1, int(config.inner_size.height + 0.5)));
    if (config.min_inner_size) {
        GdkGeometry hints {};
        hints.min_width = int(config.min_inner_size->width + 0.5);
        hints.min_height = int(config.min_inner_size->height + 0.5);
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(m_window, config.decorations);

    static bool icon_set = false;
    if (!icon_set) {
        icon_set = true;
        if (GdkPixbuf* icon = icon_pixbuf(app.context().default_window_icon)) {
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }
    }

    m_container = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(m_window), m_container);
    gtk_widget_show(m_container);
    m_last_theme = current_theme();

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_container, "size-allocate", G_CALLBACK(on_size_allocate), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_window, "notify::scale-factor", G_CALLBACK(on_scale), this);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        m_theme_handlers[0]
            = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
        m_theme_handlers[1] = g_signal_connect(
            settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
    }
}

GtkWindowImpl::~GtkWindowImpl()
{
    if (m_window) {
        // Only reachable when the app drops a window it never showed; never on a GTK callback.
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
    if (m_css)
        g_object_unref(m_css);
}

void GtkWindowImpl::created()
{
    m_last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    auto g = geometry();
    m_last_size = { uint32_t(g.width * m_last_scale), uint32_t(g.height * m_last_scale) };
}

WindowGeometry GtkWindowImpl::geometry() const
{
    WindowGeometry g;
    if (!m_window)
        return g;
    gtk_window_get_size(m_window, &g.width, &g.height);
    gtk_window_get_position(m_window, &g.x, &g.y);
    g.maximized = m_maximized;
    g.fullscreen = m_fullscreen;
    return g;
}

Theme GtkWindowImpl::current_theme() const
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(
        settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark || (name && ends_with_dark(name));
    g_free(name);
    return dark ? Theme::Dark : Theme::Light;
}

void GtkWindowImpl::dispatch(const WindowEvent& event)
{
    if (!m_handler)
        return;
    // A handler may replace itself; keep the running one alive through the call.
    auto handler = m_handler;
    try {
        handler(event);
    } catch (const std::exception& e) {
        log::error(LOG_TARGET, "window event handler failed: {}", e.what());
    }
}

void GtkWindowImpl::geometry_changed()
{
    auto hooks = m_geometry_hooks;
    for (auto& h : hooks)
        h();
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    bool prevented = false;
    WindowEvent event = make_event(WindowEvent::Kind::CloseRequested);
    event.prevent_close = [&prevented] { prevented = true; };
    self->dispatch(event);
    // FALSE lets GTK destroy the window.
    return prevented ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Keep ourselves alive while the app drops its references.
    auto keep = self->shared_from_this();
    for (auto& child : self->m_children) {
        self->m_app.forget_webview(child->label());
        child->detach();
    }
    self->m_children.clear();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (auto& id : self->m_theme_handlers) {
            if (id)
                g_signal_handler_disconnect(settings, id);
            id = 0;
        }
    }
    g_signal_handlers_disconnect_by_data(self->m_window, self);
    GtkWindow* window = self->m_window;
    self->m_window = nullptr;
    self->m_container = nullptr;
    self->dispatch(make_event(WindowEvent::Kind::Destroyed));
    self->m_app.forget_window(self->label());
    g_object_unref(window);
    self->m_app.window_destroyed();
}

void GtkWindowImpl::on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->m_window)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window));
    PhysicalSize size { uint32_t(std::max(0, rect->width) * scale),
        uint32_t(std::max(0, rect->height) * scale) };
    if (size == self->m_last_size)
        return;
    self->m_last_size = size;
    WindowEvent event = make_event(WindowEvent::Kind::Resized);
    event.size = size;
    self->dispatch(event);
    // The layout has already placed its children with the sizes they asked for before
    // this event; a size the handler sets now would only apply on the next resize.
    self->allocate_children();
    self->geometry_changed();
}

void GtkWindowImpl::allocate_children()
{
    if (!m_container || !gtk_widget_get_realized(m_container))
        return;
    for (auto& child : m_children)
        child->allocate();
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->m_window)
        return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(self->m_window, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window));
    PhysicalPosition position { x * scale, y * scale };
    if (!self->m_last_position || self->m_last_position->x != position.x
        || self->m_last_position->y != position.y) {
        bool first = !self->m_last_position;
        self->m_last_position = position;
        if (!first) {
            WindowEvent event = make_event(WindowEvent::Kind::Moved);
            event.position = position;
            self->dispatch(event);
        }
        self->geometry_changed();
    }
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    auto state = event->new_window_state;
    self->m_minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    self->m_maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    self->m_fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
        self->geometry_changed();
    return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    WindowEvent event = make_event(WindowEvent::Kind::Focused);
    event.focused = true;
    static_cast<GtkWindowImpl*>(data)->dispatch(event);
    return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    WindowEvent event = make_event(WindowEvent::Kind::Focused);
    event.focused = false;
    static_cast<GtkWindowImpl*>(data)->dispatch(event);
    return FALSE;
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->m_window)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window));
    if (scale == self->m_last_scale)
        return;
    self->m_last_scale = scale;
    int width = self->m_container ? gtk_widget_get_allocated_width(self->m_container) : 0;
    int height = self->m_container ? gtk_widget_get_allocated_height(self->m_container) : 0;
    WindowEvent event = make_event(WindowEvent::Kind::ScaleFactorChanged);
    event.scale_factor = scale;
    event.size = { uint32_t(std::max(0, width) * scale), uint32_t(std::max(0, height) * scale) };
    self->m_last_size = event.size;
    self->dispatch(event);
    self->allocate_children();
}

void GtkWindowImpl::on_theme(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    auto theme = self->current_theme();
    if (theme == self->m_last_theme)
        return;
    self->m_last_theme = theme;
    WindowEvent event = make_event(WindowEvent::Kind::ThemeChanged);
    event.theme = theme;
    self->dispatch(event);
}

// ---- the public calls: carried out on the main thread -------------------------------

namespace {
Error closed()
{
    return fail("the window is closed");
}
}

Result<void> GtkWindowImpl::show()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<void> {
        if (!self->m_window)
            return closed();
        gtk_widget_show(GTK_WIDGET(self->m_window));
        return {};
    });
}

Result<void> GtkWindowImpl::hide()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<void> {
        if (!self->m_window)
            return closed();
        gtk_widget_hide(GTK_WIDGET(self->m_window));
        return {};
    });
}

Result<void> GtkWindowImpl::unminimize()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<void> {
        if (!self->m_window)
            return closed();
        gtk_window_deiconify(self->m_window);
        return {};
    });
}

Result<void> GtkWindowImpl::set_focus()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<void> {
        if (!self->m_window)
            return closed();
        gtk_window_present(self->m_window);
        return {};
    });
}

Result<void> GtkWindowImpl::close()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<void> {
        if (!self->m_window)
            return closed();
        gtk_window_close(self->m_window);
        return {};
    });
}

Result<bool> GtkWindowImpl::is_visible()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<bool> {
        if (!self->m_window)
            return closed();
        return bool(gtk_widget_get_visible(GTK_WIDGET(self->m_window)));
    });
}

Result<bool> GtkWindowImpl::is_minimized()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<bool> {
        if (!self->m_window)
            return closed();
        return self->m_minimized;
    });
}

Result<bool> GtkWindowImpl::is_maximized()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<bool> {
        if (!self->m_window)
            return closed();
        return bool(gtk_window_is_maximized(self->m_window));
    });
}

Result<PhysicalSize> GtkWindowImpl::inner_size()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<PhysicalSize> {
        if (!self->m_window)
            return closed();
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window));
        int width = 0, height = 0;
        if (gtk_widget_get_mapped(self->m_container)) {
            width = gtk_widget_get_allocated_width(self->m_container);
            height = gtk_widget_get_allocated_height(self->m_container);
        } else {
            // Not on screen yet: the size it will get.
            gtk_window_get_size(self->m_window, &width, &height);
        }
        return PhysicalSize { uint32_t(std::max(0, width) * scale), uint32_t(std::max(0, height) * scale) };
    });
}

Result<double> GtkWindowImpl::scale_factor()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<double> {
        if (!self->m_window)
            return closed();
        return double(gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window)));
    });
}

Result<Theme> GtkWindowImpl::theme()
{
    return on_main(m_app, [self = shared_from_this()]() -> Result<Theme> {
        if (!self->m_window)
            return closed();
        return self->current_theme();
    });
}

Result<void> GtkWindowImpl::set_background_color(Rgba color)
{
    return on_main(m_app, [self = shared_from_this(), color]() -> Result<void> {
        if (!self->m_window)
            return closed();
        if (!self->m_css) {
            self->m_css = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(self->m_window)),
                GTK_STYLE_PROVIDER(self->m_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        auto css = fmt::format("* {{ background-color: rgba({}, {}, {}, {:.3f}); }}", color.r, color.g,
            color.b, color.a / 255.0);
        GError* error = nullptr;
        gtk_css_provider_load_from_data(self->m_css, css.c_str(), -1, &error);
        if (error) {
            std::string message = error->message;
            g_error_free(error);
            return fail(message);
        }
        self->m_background = color;
        // The webviews paint this colour until their page paints its own.
        for (auto& child : self->m_children)
            child->set_background(color);
        return {};
    });
}

void GtkWindowImpl::on_window_event(std::function<void(const WindowEvent&)> handler)
{
    auto apply = [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->m_handler = std::move(handler);
    };
    if (m_app.on_main_thread())
        apply();
    else
        (void)m_app.run_on_main_thread(std::move(apply));
}

std::vector<std::shared_ptr<Webview>> GtkWindowImpl::webviews()
{
    auto children
        = on_main(m_app, [self = shared_from_this()]() -> Result<std::vector<std::shared_ptr<Webview>>> {
              return std::vector<std::shared_ptr<Webview>>(self->m_children.begin(), self->m_children.end());
          });
    return children ? std::move(children).value() : std::vector<std::shared_ptr<Webview>> {};
}

void GtkWindowImpl::add_child(std::shared_ptr<GtkWebviewImpl> child)
{
    if (m_background)
        child->set_background(*m_background);
    m_children.push_back(std::move(child));
}

} // namespace fw::gtk
