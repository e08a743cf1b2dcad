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

GObjectPtr<GdkPixbuf> icon_pixbuf(const Image& image)
{
    if (image.width == 0 || image.height == 0
        || image.rgba.size() < std::size_t(image.width) * image.height * 4)
        return {};
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), std::size_t(image.width) * image.height * 4));
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height), int(image.width) * 4));
}

} // namespace

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowConfig& config)
    : Window(app.shared(), config.label)
    , m_app(app)
{
    // Our own reference keeps the pointer valid until we let go of it.
    m_window = ref_object(GTK_WINDOW(gtk_application_window_new(app.gapp())));
    GtkWindow* window = m_window.get();
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, std::max(1, int(config.inner_size.width + 0.5)),
        std::max(1, int(config.inner_size.height + 0.5)));
    if (config.min_inner_size) {
        GdkGeometry hints {};
        hints.min_width = int(config.min_inner_size->width + 0.5);
        hints.min_height = int(config.min_inner_size->height + 0.5);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, config.decorations);

    static bool icon_set = false;
    if (!icon_set) {
        icon_set = true;
        if (auto icon = icon_pixbuf(app.context().default_window_icon))
            gtk_window_set_default_icon(icon.get());
    }

    m_container = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window), m_container);
    gtk_widget_show(m_container);
    m_last_theme = current_theme();

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_container, "size-allocate", G_CALLBACK(on_size_allocate), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), this);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        m_theme_handlers[0]
            = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
        m_theme_handlers[1] = g_signal_connect(
            settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
    }
}

GtkWindowImpl::~GtkWindowImpl()
{
    // Only reachable with a window still there when the app drops one it could not finish
    // making; never on a GTK callback.
    if (auto window = release())
        gtk_widget_destroy(GTK_WIDGET(window.get()));
}

GObjectPtr<GtkWindow> GtkWindowImpl::release()
{
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (auto& id : m_theme_handlers) {
            if (id)
                g_signal_handler_disconnect(settings, id);
            id = 0;
        }
    }
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
    m_container = nullptr;
    return std::move(m_window);
}

void GtkWindowImpl::created()
{
    m_last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get()));
    auto g = geometry();
    m_last_size = { uint32_t(g.width * m_last_scale), uint32_t(g.height * m_last_scale) };
}

WindowGeometry GtkWindowImpl::geometry() const
{
    WindowGeometry g;
    if (!m_window)
        return g;
    gtk_window_get_size(m_window.get(), &g.width, &g.height);
    gtk_window_get_position(m_window.get(), &g.x, &g.y);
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
    g_autofree gchar* name = nullptr;
    g_object_get(
        settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark || (name && ends_with_dark(name));
    return dark ? Theme::Dark : Theme::Light;
}

void GtkWindowImpl::geometry_changed()
{
    auto hooks = m_geometry_hooks;
    for (auto& h : hooks)
        h();
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    // FALSE lets GTK destroy the window.
    return static_cast<GtkWindowImpl*>(data)->close_requested() ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Keep ourselves alive while the app drops its references.
    auto keep = self->self();
    for (auto* child : self->children())
        child->detach();
    auto window = self->release();
    self->destroyed();
}

std::vector<GtkWebviewImpl*> GtkWindowImpl::children() const
{
    std::vector<GtkWebviewImpl*> children;
    // This app adds only its own webviews to its windows.
    for (auto& webview : webviews())
        children.push_back(static_cast<GtkWebviewImpl*>(webview.get()));
    return children;
}

void GtkWindowImpl::on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->m_window)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window.get()));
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
    for (auto* child : children())
        child->allocate();
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->m_window)
        return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(self->m_window.get(), &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window.get()));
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
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window.get()));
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

// ---- the platform's part of the public calls (main thread, window open) ------------

Result<void> GtkWindowImpl::show_impl()
{
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> GtkWindowImpl::hide_impl()
{
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> GtkWindowImpl::unminimize_impl()
{
    gtk_window_deiconify(m_window.get());
    return {};
}

Result<void> GtkWindowImpl::set_focus_impl()
{
    gtk_window_present(m_window.get());
    return {};
}

Result<void> GtkWindowImpl::close_impl()
{
    // GTK closes only a window that was on screen, through "delete-event"; one that never
    // was is asked and destroyed here, the same way.
    if (gtk_widget_get_realized(GTK_WIDGET(m_window.get())))
        gtk_window_close(m_window.get());
    else if (!close_requested())
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    return {};
}

Result<bool> GtkWindowImpl::is_visible_impl()
{
    return bool(gtk_widget_get_visible(GTK_WIDGET(m_window.get())));
}

Result<bool> GtkWindowImpl::is_minimized_impl()
{
    return m_minimized;
}

Result<bool> GtkWindowImpl::is_maximized_impl()
{
    return bool(gtk_window_is_maximized(m_window.get()));
}

Result<PhysicalSize> GtkWindowImpl::inner_size_impl()
{
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get()));
    int width = 0, height = 0;
    if (gtk_widget_get_mapped(m_container)) {
        width = gtk_widget_get_allocated_width(m_container);
        height = gtk_widget_get_allocated_height(m_container);
    } else {
        // Not on screen yet: the size it will get.
        gtk_window_get_size(m_window.get(), &width, &height);
    }
    return PhysicalSize { uint32_t(std::max(0, width) * scale), uint32_t(std::max(0, height) * scale) };
}

Result<double> GtkWindowImpl::scale_factor_impl()
{
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())));
}

Result<Theme> GtkWindowImpl::theme_impl()
{
    return current_theme();
}

Result<void> GtkWindowImpl::set_background_color_impl(Rgba color)
{
    if (!m_css) {
        m_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window.get())),
            GTK_STYLE_PROVIDER(m_css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    auto css = fmt::format(
        "* {{ background-color: rgba({}, {}, {}, {:.3f}); }}", color.r, color.g, color.b, color.a / 255.0);
    GErrorPtr error;
    gtk_css_provider_load_from_data(m_css.get(), css.c_str(), -1, error.out());
    if (error)
        return fail(error->message);
    m_background = color;
    // The webviews paint this colour until their page paints its own.
    for (auto* child : children())
        child->set_background(color);
    return {};
}

void GtkWindowImpl::adopt(GtkWebviewImpl& child)
{
    if (m_background)
        child.set_background(*m_background);
}

} // namespace fw::gtk
