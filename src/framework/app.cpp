#include "framework/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace fw {

namespace {

constexpr std::string_view LOG_TARGET = "framework::app";

// The form D-Bus and the desktop give an application's name: two or more elements
// separated by dots, each of ASCII letters, digits, "_" and "-", none starting with a digit;
// at most 255 bytes.
bool valid_identifier(std::string_view id)
{
    if (id.empty() || id.size() > 255 || id.find('.') == std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        auto end = std::min(id.find('.', start), id.size());
        auto element = id.substr(start, end - start);
        if (element.empty() || (element.front() >= '0' && element.front() <= '9'))
            return false;
        for (char c : element) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                || c == '-';
            if (!ok)
                return false;
        }
        if (end == id.size())
            return true;
        start = end + 1;
    }
}

// The one policy for code of the app's that the framework runs (handlers, tasks, threads):
// what it throws, whatever it is, is logged as the end of `what`, and the caller goes on.
void run_logging_errors(const std::function<void()>& fn, std::string_view what)
{
    try {
        fn();
    } catch (const std::exception& e) {
        log::error(LOG_TARGET, "{} ended with an error: {}", what, log::escaped(e.what()));
    } catch (...) {
        log::error(LOG_TARGET, "{} ended with an error of unknown type", what);
    }
}

std::string_view window_event_name(WindowEvent::Kind kind)
{
    switch (kind) {
    case WindowEvent::Kind::CloseRequested:
        return "CloseRequested";
    case WindowEvent::Kind::Resized:
        return "Resized";
    case WindowEvent::Kind::Moved:
        return "Moved";
    case WindowEvent::Kind::ScaleFactorChanged:
        return "ScaleFactorChanged";
    case WindowEvent::Kind::Focused:
        return "Focused";
    case WindowEvent::Kind::ThemeChanged:
        return "ThemeChanged";
    case WindowEvent::Kind::Destroyed:
        return "Destroyed";
    }
    return "unknown";
}

std::string_view run_event_name(RunEvent::Kind kind)
{
    switch (kind) {
    case RunEvent::Kind::Ready:
        return "Ready";
    case RunEvent::Kind::Reopen:
        return "Reopen";
    case RunEvent::Kind::ExitRequested:
        return "ExitRequested";
    case RunEvent::Kind::Exit:
        return "Exit";
    }
    return "unknown";
}

Result<void> check_context(const Context& context)
{
    if (!valid_identifier(context.config.identifier))
        return fail(
            fmt::format("invalid application identifier \"{}\"", log::escaped(context.config.identifier)));
    if (!context.access)
        return fail("the context has no access table");
    return {};
}

} // namespace

Result<AppHandle> Builder::build(const CreateApp& backend, Context context) &&
{
    if (auto complete = check_context(context); !complete)
        return complete.error();
    return backend(std::move(m_spec), std::move(context));
}

// ---- windows and webviews ------------------------------------------------------------

MainThreadHandle::MainThreadHandle(const AppHandle& app, std::string label, std::string_view kind)
    : m_app(app)
    , m_label(std::move(label))
    , m_kind(kind)
{ }

Error MainThreadHandle::closed_error() const
{
    return fail(fmt::format("the {} is closed", m_kind));
}

std::string MainThreadHandle::describe() const
{
    if (m_label.empty())
        return std::string(m_kind);
    return fmt::format("{} \"{}\"", m_kind, log::escaped(m_label));
}

bool MainThreadHandle::same_app(const MainThreadHandle& a, const MainThreadHandle& b)
{
    auto app = a.m_app.lock();
    return app && app == b.m_app.lock();
}

void MainThreadHandle::dispatch_event(std::string_view event, const std::function<void()>& handler) const
{
    run_logging_errors(handler, fmt::format("{} {} handler", describe(), event));
}

Result<AppHandle> MainThreadHandle::open_app() const
{
    auto app = m_app.lock();
    if (!app)
        return fail("the app is gone");
    if (closed())
        return closed_error();
    return app;
}

Result<void> Window::show()
{
    return post("show", &Window::show_impl);
}

Result<void> Window::hide()
{
    return post("hide", &Window::hide_impl);
}

Result<void> Window::unminimize()
{
    return post("unminimize", &Window::unminimize_impl);
}

Result<void> Window::set_focus()
{
    return post("set_focus", &Window::set_focus_impl);
}

Result<void> Window::close()
{
    return post("close", &Window::close_impl);
}

Result<void> Window::set_background_color(Rgba color)
{
    return post("set_background_color", &Window::set_background_color_impl, color);
}

Answer<bool> Window::is_visible()
{
    return ask(&Window::is_visible_impl);
}

Answer<bool> Window::is_minimized()
{
    return ask(&Window::is_minimized_impl);
}

Answer<bool> Window::is_maximized()
{
    return ask(&Window::is_maximized_impl);
}

Answer<PhysicalSize> Window::inner_size()
{
    return ask(&Window::inner_size_impl);
}

Answer<double> Window::scale_factor()
{
    return ask(&Window::scale_factor_impl);
}

Answer<Theme> Window::theme()
{
    return ask(&Window::theme_impl);
}

void Window::on_window_event(std::function<void(const WindowEvent&)> handler)
{
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

std::vector<std::shared_ptr<Webview>> Window::webviews() const
{
    std::lock_guard lock(m_lock);
    return m_webviews;
}

void Window::dispatch(const WindowEvent& event)
{
    std::function<void(const WindowEvent&)> handler;
    {
        // A handler may replace itself: the running one stays alive through the call.
        std::lock_guard lock(m_lock);
        handler = m_handler;
    }
    if (!handler)
        return;
    dispatch_event(fmt::format("event {}", window_event_name(event.kind)), [&] { handler(event); });
}

bool Window::close_requested()
{
    bool prevented = false;
    WindowEvent event {};
    event.kind = WindowEvent::Kind::CloseRequested;
    event.prevent_close = [&prevented] { prevented = true; };
    dispatch(event);
    return prevented;
}

void Window::destroyed()
{
    // Kept alive while the app lets go of it.
    auto keep = shared_from_this();
    std::vector<std::shared_ptr<Webview>> webviews;
    {
        std::lock_guard lock(m_lock);
        webviews.swap(m_webviews);
    }
    for (auto& webview : webviews)
        webview->mark_closed();
    mark_closed();
    WindowEvent event {};
    event.kind = WindowEvent::Kind::Destroyed;
    dispatch(event);
    if (auto app = this->app()) {
        app->forget(*this);
        app->window_closed();
    }
}

Answer<url::Url> Webview::url()
{
    return ask(&Webview::url_impl);
}

Result<void> Webview::navigate(const url::Url& target)
{
    return post("navigate", &Webview::navigate_impl, target);
}

Result<void> Webview::set_position(LogicalPosition position)
{
    return post("set_position", &Webview::set_position_impl, position);
}

Result<void> Webview::set_size(LogicalSize size)
{
    return post("set_size", &Webview::set_size_impl, size);
}

Result<void> Webview::eval(std::string script)
{
    return post("eval", &Webview::eval_logged, std::move(script));
}

Result<void> Webview::eval_logged(std::string script)
{
    return eval_impl(std::move(script),
        [](Result<void> outcome) { log::log_if_failed(LOG_TARGET, outcome, "script evaluation failed"); });
}

Answer<void> Webview::eval_checked(std::string script)
{
    auto app = open_app();
    if (!app)
        return app.error();
    if (app.value()->on_main_thread())
        return fail("the main thread cannot wait for a page's script");
    auto promise = std::make_shared<std::promise<Result<void>>>();
    Answer<void> answer(promise->get_future());
    auto self = std::static_pointer_cast<Webview>(shared_from_this());
    auto posted = app.value()->run_on_main_thread([self, script = std::move(script), promise]() mutable {
        if (self->closed()) {
            promise->set_value(self->closed_error());
            return;
        }
        auto started = self->eval_impl(
            std::move(script), [promise](Result<void> outcome) { promise->set_value(std::move(outcome)); });
        if (!started)
            promise->set_value(started.error());
    });
    if (!posted)
        return posted.error();
    return answer;
}

// ---- the app -------------------------------------------------------------------------

App::App(const AppSpec& spec, Context context)
    : m_args(spec.args)
    , m_menu_handler(spec.menu_event_handler)
    , m_second_instance_handler(spec.single_instance.value_or(nullptr))
    , m_context(std::move(context))
{
    for (auto& [type, value] : spec.managed)
        m_state.emplace(type, value);
}

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config)
{
    if (!on_main_thread())
        return fail("windows are made on the main thread");
    {
        std::lock_guard lock(m_handles_lock);
        if (m_windows.contains(config.label))
            return fail(fmt::format("a window labelled \"{}\" already exists", config.label));
    }
    auto window = create_window_impl(config);
    if (!window)
        return window;
    std::lock_guard lock(m_handles_lock);
    m_windows[config.label] = window.value();
    return window;
}

Result<std::shared_ptr<Webview>> App::add_webview(
    const std::shared_ptr<Window>& window, WebviewConfig config, LogicalPosition position, LogicalSize size)
{
    if (!on_main_thread())
        return fail("webviews are made on the main thread");
    if (!window || window->app().get() != this)
        return fail("not a window of this app");
    if (window->closed())
        return window->closed_error();
    const std::string label = config.label;
    {
        std::lock_guard lock(m_handles_lock);
        if (m_webviews.contains(label))
            return fail(fmt::format("a webview labelled \"{}\" already exists", label));
    }
    auto webview = add_webview_impl(*window, std::move(config), position, size);
    if (!webview)
        return webview;
    {
        std::lock_guard lock(window->m_lock);
        window->m_webviews.push_back(webview.value());
    }
    std::lock_guard lock(m_handles_lock);
    m_webviews[label] = webview.value();
    return webview;
}

std::shared_ptr<Window> App::get_window(const std::string& label)
{
    std::lock_guard lock(m_handles_lock);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

std::shared_ptr<Webview> App::get_webview(const std::string& label)
{
    std::lock_guard lock(m_handles_lock);
    auto it = m_webviews.find(label);
    return it == m_webviews.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::open_windows() const
{
    std::lock_guard lock(m_handles_lock);
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : m_windows)
        all.push_back(window);
    return all;
}

void App::forget(const Window& window)
{
    std::lock_guard lock(m_handles_lock);
    if (auto it = m_windows.find(window.label()); it != m_windows.end() && it->second.get() == &window)
        m_windows.erase(it);
    std::erase_if(
        m_webviews, [&](const auto& entry) { return entry.second->window_label() == window.label(); });
}

void App::window_closed()
{
    if (exiting() || !open_windows().empty())
        return;
    // Its last window gone, the app ends, as a desktop user expects: from a task of its own,
    // not from inside the backend's teardown of the window.
    log::log_if_failed(LOG_TARGET, run_on_main_thread([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->exiting())
            return;
        self->dispatch_run_event(RunEvent { RunEvent::Kind::ExitRequested, false });
        self->exit(0);
    }),
        "the app cannot end with its last window");
}

void App::exit(int code)
{
    m_exiting = true;
    exit_impl(code);
}

void App::keep_run_handler(RunEventHandler handler)
{
    m_run_handler = std::move(handler);
}

void App::dispatch_run_event(const RunEvent& event)
{
    if (!m_run_handler)
        return;
    run_logging_errors([&] { m_run_handler(shared_from_this(), event); },
        fmt::format("run event {} handler", run_event_name(event.kind)));
}

void App::dispatch_menu_event(const MenuEvent& event)
{
    if (!m_menu_handler)
        return;
    run_logging_errors([&] { m_menu_handler(shared_from_this(), event); },
        fmt::format("menu event \"{}\" handler", log::escaped(event.id)));
}

void App::dispatch_second_instance(std::vector<std::string> args, std::string cwd)
{
    if (!m_second_instance_handler)
        return;
    run_logging_errors(
        [&] { m_second_instance_handler(shared_from_this(), std::move(args), std::move(cwd)); },
        "second start handler");
}

void App::listen(const std::string& event, std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(m_handles_lock);
    m_listeners[event].push_back(std::move(handler));
}

void App::emit(const std::string& event, const std::string& payload)
{
    event_emitted(event, payload);
    auto deliver = [weak = weak_from_this(), event, payload] {
        auto self = weak.lock();
        if (!self)
            return;
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard lock(self->m_handles_lock);
            if (auto it = self->m_listeners.find(event); it != self->m_listeners.end())
                handlers = it->second;
        }
        // One listener's failure keeps none of the others from the event.
        for (auto& h : handlers)
            run_logging_errors(
                [&] { h(payload); }, fmt::format("event \"{}\" listener", log::escaped(event)));
    };
    if (on_main_thread())
        deliver();
    else
        log::log_if_failed(LOG_TARGET, run_on_main_thread(std::move(deliver)),
            fmt::format("event {} not delivered", log::escaped(event)));
}

void App::spawn_thread(std::function<void()> fn)
{
    spawn_thread_impl([fn = std::move(fn)] { run_logging_errors(fn, "a thread"); });
}

Result<void> call_setup(const SetupHook& setup, const AppHandle& app)
{
    if (!setup)
        return {};
    try {
        return setup(app);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("the setup hook threw an exception of unknown type");
    }
}

void report_failed_setup(const Error& error)
{
    auto line = fmt::format("Failed to setup app: {}", log::escaped(error.message));
    log::error(LOG_TARGET, "{}", line);
    // The log may not be set up yet, or may go only to a file: the user starting the
    // program from a terminal sees why it ended.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void run_queued_task(const std::function<void()>& task)
{
    run_logging_errors(task, "a main-thread task");
}

void run(const AppHandle& app, RunEventHandler handler)
{
    app->run(std::move(handler));
    // A backend's run never returns; the compiler cannot see that through the call.
    std::abort();
}

url::Url local_url(std::string_view path_and_query)
{
    const std::string root = std::string(LOCAL_SCHEME) + "://localhost/";
    auto parsed = url::Url::parse(root + std::string(path_and_query));
    if (parsed)
        return std::move(parsed).value();
    // Only our own constant paths come here; a broken one still lands on the app's root.
    return url::Url::parse(root).value();
}

bool is_local_url(const url::Url& u)
{
    return u.scheme() == LOCAL_SCHEME && u.hostname() == "localhost";
}

std::string_view permission_kind_name(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Microphone:
        return "Microphone";
    case PermissionKind::Camera:
        return "Camera";
    case PermissionKind::Geolocation:
        return "Geolocation";
    case PermissionKind::Notifications:
        return "Notifications";
    case PermissionKind::ClipboardRead:
        return "ClipboardRead";
    case PermissionKind::DisplayCapture:
        return "DisplayCapture";
    case PermissionKind::MediaKeySystem:
        return "MediaKeySystem";
    case PermissionKind::PointerLock:
        return "PointerLock";
    case PermissionKind::DeviceInfo:
        return "DeviceInfo";
    case PermissionKind::WebsiteData:
        return "WebsiteData";
    case PermissionKind::Other:
        return "Other";
    }
    return "Other";
}

} // namespace fw
