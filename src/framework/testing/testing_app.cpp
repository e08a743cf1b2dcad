#include "framework/testing/testing.h"
#include "framework/testing/window_state_fake.h"

#include "framework/bridge.h"
#include "framework/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>

namespace fw::testing {

// ---- log ----------------------------------------------------------------------------

struct LogCapture::Shared {
    std::mutex lock;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture()
    : m_shared(std::make_shared<Shared>())
{
    log::set_observer(
        [shared = m_shared](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard g(shared->lock);
            shared->records.push_back({ level, std::string(target), std::string(message) });
        });
}

LogCapture::~LogCapture()
{
    log::set_observer(nullptr);
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard g(m_shared->lock);
    return m_shared->records;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> out;
    for (auto& r : records())
        out.push_back(r.message);
    return out;
}

std::vector<LogRecord> LogCapture::matching(std::string_view text) const
{
    std::vector<LogRecord> out;
    for (auto& r : records())
        if (r.message.find(text) != std::string::npos)
            out.push_back(r);
    return out;
}

void LogCapture::clear()
{
    std::lock_guard g(m_shared->lock);
    m_shared->records.clear();
}

// ---- context ------------------------------------------------------------------------

std::optional<std::string> MemoryAssets::get(std::string_view path) const
{
    auto it = m_files.find(std::string(path));
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, std::string_view>> MemoryAssets::iter() const
{
    std::vector<std::pair<std::string, std::string_view>> out;
    for (auto& [path, bytes] : m_files)
        out.emplace_back(path, bytes);
    return out;
}

Context make_test_context(std::vector<Manifest> manifests, std::vector<Capability> builtin)
{
    Context c;
    c.config.product_name = "Test";
    c.config.main_binary_name = "test";
    c.config.identifier = "com.example.test";
    c.assets = std::make_unique<MemoryAssets>(
        std::map<std::string, std::string> { { "index.html", "<!doctype html><title>test</title>" } });
    c.package.name = "Test";
    c.package.version = SemVer { 0, 1, 0, {}, {} };
    c.access = AccessTable::create(std::move(manifests), std::move(builtin)).value();
    return c;
}

// ---- paths --------------------------------------------------------------------------

TestPaths::TestPaths()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_root = pattern;
    else
        m_root = std::filesystem::temp_directory_path() / "fwtest";
    m_dirs[Dir::Config] = m_root / "config";
    m_dirs[Dir::Data] = m_root / "data";
    m_dirs[Dir::Log] = m_root / "log";
    m_dirs[Dir::Downloads] = m_root / "downloads";
}

void TestPaths::set(Dir dir, std::optional<std::filesystem::path> path)
{
    std::lock_guard g(m_lock);
    m_dirs[dir] = std::move(path);
}

Result<std::filesystem::path> TestPaths::get(Dir dir)
{
    std::lock_guard g(m_lock);
    auto& p = m_dirs[dir];
    if (!p)
        return fail("the directory cannot be resolved");
    return *p;
}

// ---- failures -----------------------------------------------------------------------

void FailureScript::set_failure(std::string op, std::string message)
{
    std::lock_guard g(m_lock);
    m_failures[std::move(op)] = std::move(message);
}

void FailureScript::clear_failure(const std::string& op)
{
    std::lock_guard g(m_lock);
    m_failures.erase(op);
}

std::optional<std::string> FailureScript::failure(const std::string& op) const
{
    std::lock_guard g(m_lock);
    auto it = m_failures.find(op);
    if (it == m_failures.end())
        return std::nullopt;
    return it->second;
}

// ---- windows ------------------------------------------------------------------------

TestWindow::TestWindow(TestApp& app, const WindowConfig& config)
    : Window(app.shared_from_this(), config.label)
    , m_app(app)
    , m_config(config)
    , m_visible(config.visible)
{
    m_scale = app.display_scale();
    m_size = PhysicalSize { static_cast<uint32_t>(config.inner_size.width * m_scale),
        static_cast<uint32_t>(config.inner_size.height * m_scale) };
}

Result<void> TestWindow::act(const std::string& op, const std::function<void()>& effect)
{
    if (auto f = failure(op))
        return fail(*f);
    {
        std::lock_guard g(m_lock);
        m_calls.push_back(op);
    }
    effect();
    return {};
}

template <class T> Result<T> TestWindow::read(const std::string& op, const T& value) const
{
    if (auto f = failure(op))
        return fail(*f);
    std::lock_guard g(m_lock);
    return value;
}

Result<void> TestWindow::show_impl()
{
    return act("show", [this] {
        std::lock_guard g(m_lock);
        m_visible = true;
    });
}

Result<void> TestWindow::hide_impl()
{
    return act("hide", [this] {
        std::lock_guard g(m_lock);
        m_visible = false;
        m_focused = false;
    });
}

Result<void> TestWindow::unminimize_impl()
{
    return act("unminimize", [this] {
        std::lock_guard g(m_lock);
        m_minimized = false;
    });
}

Result<void> TestWindow::set_focus_impl()
{
    return act("set_focus", [this] {
        std::lock_guard g(m_lock);
        m_focused = true;
    });
}

Result<void> TestWindow::close_impl()
{
    if (close_requested())
        return {};
    return act("close", [this] { shut(); });
}

void TestWindow::shut()
{
    {
        std::lock_guard g(m_lock);
        m_visible = false;
        m_focused = false;
    }
    destroyed();
}

Result<bool> TestWindow::is_visible_impl()
{
    return read("is_visible", m_visible);
}

Result<bool> TestWindow::is_minimized_impl()
{
    return read("is_minimized", m_minimized);
}

Result<bool> TestWindow::is_maximized_impl()
{
    return read("is_maximized", m_maximized);
}

Result<PhysicalSize> TestWindow::inner_size_impl()
{
    return read("inner_size", m_size);
}

Result<double> TestWindow::scale_factor_impl()
{
    return read("scale_factor", m_scale);
}

Result<Theme> TestWindow::theme_impl()
{
    return read("theme", m_theme);
}

Result<void> TestWindow::set_background_color_impl(Rgba colour)
{
    return act("set_background_color", [this, colour] {
        std::lock_guard g(m_lock);
        m_background = colour;
    });
}

std::vector<std::string> TestWindow::calls() const
{
    std::lock_guard g(m_lock);
    return m_calls;
}

int TestWindow::count(const std::string& call) const
{
    std::lock_guard g(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

bool TestWindow::visible() const
{
    std::lock_guard g(m_lock);
    return m_visible;
}

bool TestWindow::minimized() const
{
    std::lock_guard g(m_lock);
    return m_minimized;
}

bool TestWindow::focused() const
{
    std::lock_guard g(m_lock);
    return m_focused;
}

std::optional<Rgba> TestWindow::background() const
{
    std::lock_guard g(m_lock);
    return m_background;
}

bool TestWindow::fullscreen() const
{
    std::lock_guard g(m_lock);
    return m_fullscreen;
}

window_state::Geometry TestWindow::geometry() const
{
    std::lock_guard g(m_lock);
    return { m_x, m_y, static_cast<int>(m_size.width / m_scale), static_cast<int>(m_size.height / m_scale),
        m_maximized, m_fullscreen };
}

void TestWindow::change_geometry(const std::function<void()>& change)
{
    {
        std::lock_guard g(m_lock);
        change();
    }
    if (m_app.m_window_state)
        m_app.m_window_state->record(*this);
}

void TestWindow::set_inner_size(PhysicalSize s)
{
    change_geometry([&] { m_size = s; });
}

void TestWindow::set_scale(double s)
{
    std::lock_guard g(m_lock);
    m_scale = s;
}

void TestWindow::set_theme(Theme t)
{
    std::lock_guard g(m_lock);
    m_theme = t;
}

void TestWindow::set_minimized(bool m)
{
    std::lock_guard g(m_lock);
    m_minimized = m;
}

void TestWindow::set_maximized(bool m)
{
    change_geometry([&] { m_maximized = m; });
}

void TestWindow::set_fullscreen(bool f)
{
    change_geometry([&] { m_fullscreen = f; });
}

void TestWindow::move(int x, int y)
{
    double scale = 1.0;
    change_geometry([&] {
        m_x = x;
        m_y = y;
        scale = m_scale;
    });
    WindowEvent e { WindowEvent::Kind::Moved, {}, {}, 1.0, false, Theme::Light, {} };
    e.position = PhysicalPosition { static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale) };
    fire(e);
}

void TestWindow::fire(WindowEvent event)
{
    dispatch(event);
}

bool TestWindow::request_close()
{
    if (close_requested())
        return true;
    log::log_if_failed("framework::testing", act("close", [this] { shut(); }), "the user's close");
    return false;
}

void TestWindow::resize(PhysicalSize s)
{
    set_inner_size(s);
    fire(WindowEvent { WindowEvent::Kind::Resized, s, {}, 1.0, false, Theme::Light, {} });
}

void TestWindow::change_scale(double scale)
{
    PhysicalSize s;
    {
        std::lock_guard g(m_lock);
        m_scale = scale;
        s = m_size;
    }
    fire(WindowEvent { WindowEvent::Kind::ScaleFactorChanged, s, {}, scale, false, Theme::Light, {} });
}

// ---- webviews -----------------------------------------------------------------------

namespace {
url::Url first_url(const WebviewUrl& u)
{
    if (u.kind == WebviewUrl::Kind::External && u.external)
        return *u.external;
    return local_url(u.app_path);
}
}

TestWebview::TestWebview(
    TestApp& app, std::string window_label, WebviewConfig config, LogicalPosition position, LogicalSize size)
    : Webview(app.shared_from_this(), config.label, std::move(window_label))
    , m_config(std::move(config))
    , m_initial_url(first_url(m_config.url))
    , m_position(position)
    , m_size(size)
{
    m_layouts.emplace_back(position, size);
}

Result<void> TestWebview::act(const std::string& op, const std::function<void()>& effect)
{
    if (auto f = failure(op))
        return fail(*f);
    effect();
    return {};
}

Result<url::Url> TestWebview::url_impl()
{
    if (auto f = failure("url"))
        return fail(*f);
    std::lock_guard g(m_lock);
    if (!m_document)
        return fail("no document of the webview is known");
    return *m_document;
}

Result<void> TestWebview::navigate_impl(const url::Url& u)
{
    return act("navigate", [this, &u] {
        // A navigation the app starts passes the navigation hook too, as a page's own does.
        // The document on screen changes only when the test has the load commit.
        if (m_config.on_navigation && !m_config.on_navigation(u))
            return;
        std::lock_guard g(m_lock);
        m_navigations.push_back(u);
        m_asked = u;
    });
}

Result<void> TestWebview::eval_impl(std::string script, std::function<void(Result<void>)> done)
{
    auto started = act("eval", [this, &script] {
        std::lock_guard g(m_lock);
        m_evaluations.push_back(std::move(script));
    });
    // There is no page to throw: what started ran.
    if (started)
        done({});
    return started;
}

Result<void> TestWebview::set_position_impl(LogicalPosition p)
{
    return act("set_position", [this, p] {
        std::lock_guard g(m_lock);
        m_position = p;
        m_layouts.emplace_back(m_position, m_size);
    });
}

Result<void> TestWebview::set_size_impl(LogicalSize s)
{
    return act("set_size", [this, s] {
        std::lock_guard g(m_lock);
        m_size = s;
        m_layouts.emplace_back(m_position, m_size);
    });
}

std::vector<url::Url> TestWebview::navigations() const
{
    std::lock_guard g(m_lock);
    return m_navigations;
}

std::vector<std::string> TestWebview::evaluations() const
{
    std::lock_guard g(m_lock);
    return m_evaluations;
}

LogicalPosition TestWebview::position() const
{
    std::lock_guard g(m_lock);
    return m_position;
}

LogicalSize TestWebview::size() const
{
    std::lock_guard g(m_lock);
    return m_size;
}

std::vector<std::pair<LogicalPosition, LogicalSize>> TestWebview::layouts() const
{
    std::lock_guard g(m_lock);
    return m_layouts;
}

void TestWebview::page_load(PageLoadEvent event, const url::Url& u)
{
    // A finished load committed: the app's navigation is no longer on its way. The
    // document on screen is commit()'s alone.
    if (event == PageLoadEvent::Finished) {
        std::lock_guard g(m_lock);
        m_asked.reset();
    }
    if (m_config.on_page_load)
        m_config.on_page_load(*this, event, u);
}

void TestWebview::commit(const url::Url& u)
{
    std::lock_guard g(m_lock);
    m_document = u;
    m_asked.reset();
    m_bridge_warned = false;
}

bool TestWebview::stop_navigation()
{
    std::optional<url::Url> stopped;
    {
        std::lock_guard g(m_lock);
        stopped = std::exchange(m_asked, std::nullopt);
    }
    if (stopped && m_config.on_page_load)
        m_config.on_page_load(*this, PageLoadEvent::Stopped, *stopped);
    return stopped.has_value();
}

void TestWebview::load(const url::Url& u)
{
    page_load(PageLoadEvent::Started, u);
    commit(u);
    page_load(PageLoadEvent::Finished, u);
}

bool TestWebview::request_navigation(const url::Url& u)
{
    return m_config.on_navigation ? m_config.on_navigation(u) : true;
}

bool TestWebview::request_new_window(const url::Url& u, NewWindowFeatures features)
{
    return m_config.on_new_window ? m_config.on_new_window(u, features) : true;
}

PermissionResponse TestWebview::request_permission(PermissionKind kind)
{
    return m_config.on_permission ? m_config.on_permission(*this, kind) : PermissionResponse::Default;
}

std::pair<bool, std::filesystem::path> TestWebview::request_download(
    const url::Url& u, std::filesystem::path proposed)
{
    DownloadEvent e { DownloadEvent::Kind::Requested, u, &proposed, std::nullopt, false };
    bool go = m_config.on_download ? m_config.on_download(*this, e) : true;
    return { go, proposed };
}

bool TestWebview::finish_download(const url::Url& u, std::optional<std::filesystem::path> path, bool success)
{
    DownloadEvent e { DownloadEvent::Kind::Finished, u, nullptr, std::move(path), success };
    return m_config.on_download ? m_config.on_download(*this, e) : true;
}

// ---- resolver -----------------------------------------------------------------------

void TestResolver::resolve(Json value)
{
    {
        std::lock_guard g(m_lock);
        if (m_value || m_error)
            return;
        m_value = std::move(value);
    }
    m_cv.notify_all();
}

void TestResolver::reject(Json error)
{
    {
        std::lock_guard g(m_lock);
        if (m_value || m_error)
            return;
        m_error = std::move(error);
    }
    m_cv.notify_all();
}

bool TestResolver::settled() const
{
    std::lock_guard g(m_lock);
    return m_value || m_error;
}

std::optional<Json> TestResolver::resolved() const
{
    std::lock_guard g(m_lock);
    return m_value;
}

std::optional<Json> TestResolver::rejected() const
{
    std::lock_guard g(m_lock);
    return m_error;
}

bool TestResolver::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_lock);
    return m_cv.wait_for(g, timeout, [&] { return m_value || m_error; });
}

// ---- the app ------------------------------------------------------------------------

struct TestApp::Threads {
    std::atomic<std::size_t> alive { 0 };
    std::atomic<std::size_t> spawned { 0 };
    std::atomic<uint64_t> generation { 0 };
};

TestApp::TestApp(AppSpec spec, Context context)
    : App(spec, std::move(context))
    , m_spec(std::move(spec))
    , m_clock(std::make_shared<FakeClock>())
    , m_main(std::this_thread::get_id())
    , m_threads(std::make_shared<Threads>())
{
    if (m_spec.window_state_file && !m_spec.window_state_file->empty())
        m_window_state = std::make_unique<TestWindowState>(*this, *m_spec.window_state_file);
}

TestApp::~TestApp() = default;

std::shared_ptr<TestApp> TestApp::from(const AppHandle& app)
{
    return std::dynamic_pointer_cast<TestApp>(app);
}

Result<void> TestApp::run_on_main_thread(std::function<void()> fn)
{
    {
        std::lock_guard g(m_lock);
        if (m_exited)
            return fail("the event loop has ended");
        m_queue.push_back(std::move(fn));
    }
    m_queue_cv.notify_all();
    return {};
}

bool TestApp::on_main_thread() const
{
    return std::this_thread::get_id() == m_main;
}

void TestApp::exit_impl(int code)
{
    {
        std::lock_guard g(m_lock);
        m_exit_codes.push_back(code);
        m_exited = true;
    }
    finish_for_quit();
    m_queue_cv.notify_all();
}

void TestApp::restart(std::vector<std::string> args)
{
    {
        std::lock_guard g(m_lock);
        m_restarts.push_back(std::move(args));
    }
    finish_for_quit();
}

void TestApp::finish_for_quit()
{
    // As the real backend does before its process ends or is replaced.
    if (m_window_state)
        m_window_state->save_now();
    finish_state_writes();
}

void TestApp::set_display_scale(double scale)
{
    std::lock_guard g(m_lock);
    m_display_scale = scale;
}

double TestApp::display_scale() const
{
    std::lock_guard g(m_lock);
    return m_display_scale;
}

void TestApp::set_monitors(std::vector<window_state::Rect> monitors)
{
    std::lock_guard g(m_lock);
    m_monitors = std::move(monitors);
}

std::vector<window_state::Rect> TestApp::monitors() const
{
    std::lock_guard g(m_lock);
    return m_monitors;
}

Result<std::shared_ptr<Window>> TestApp::create_window_impl(const WindowConfig& config)
{
    if (auto f = failure("create_window"))
        return fail(*f);
    auto w = std::make_shared<TestWindow>(*this, config);
    {
        std::lock_guard g(m_lock);
        m_windows.push_back(w);
    }
    // Before the window is first shown, as on the real backend.
    if (m_window_state)
        m_window_state->window_created(*w);
    return std::shared_ptr<Window>(w);
}

Result<std::shared_ptr<Webview>> TestApp::add_webview_impl(
    Window& window, WebviewConfig config, LogicalPosition position, LogicalSize size)
{
    if (auto f = failure("add_webview"))
        return fail(*f);
    auto wv = std::make_shared<TestWebview>(*this, window.label(), std::move(config), position, size);
    {
        std::lock_guard g(m_lock);
        m_webviews.push_back(wv);
    }
    return std::shared_ptr<Webview>(wv);
}

std::shared_ptr<TestWindow> TestApp::window(const std::string& label)
{
    return std::dynamic_pointer_cast<TestWindow>(get_window(label));
}

std::shared_ptr<TestWebview> TestApp::webview(const std::string& label)
{
    std::lock_guard g(m_lock);
    for (auto it = m_webviews.rbegin(); it != m_webviews.rend(); ++it)
        if ((*it)->label() == label)
            return *it;
    return nullptr;
}

std::vector<std::shared_ptr<TestWindow>> TestApp::windows() const
{
    std::lock_guard g(m_lock);
    return m_windows;
}

std::vector<std::shared_ptr<TestWebview>> TestApp::webviews() const
{
    std::lock_guard g(m_lock);
    return m_webviews;
}

void TestApp::event_emitted(const std::string& event, const std::string& payload)
{
    std::lock_guard g(m_lock);
    m_emitted.emplace_back(event, payload);
}

void TestApp::spawn_thread_impl(std::function<void()> fn)
{
    auto threads = m_threads;
    threads->alive.fetch_add(1);
    threads->spawned.fetch_add(1);
    threads->generation.fetch_add(1);
    // The clock is kept alive by the thread: it may still be blocked in it when the test ends.
    std::thread([threads, clock = m_clock, fn = std::move(fn)] {
        fn();
        threads->alive.fetch_sub(1);
        threads->generation.fetch_add(1);
    }).detach();
}

Result<void> TestApp::start(RunEventHandler handler)
{
    keep_run_handler(std::move(handler));
    return call_setup(m_spec.setup, shared_from_this());
}

std::size_t TestApp::drain()
{
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard g(m_lock);
            if (m_queue.empty())
                return ran;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        run_queued_task(fn);
        ++ran;
    }
}

bool TestApp::drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (done())
            return true;
        if (steady_clock::now() >= give_up)
            return false;
        // `done` may turn true on another thread with nothing queued: look again soon.
        std::unique_lock g(m_lock);
        m_queue_cv.wait_until(
            g, std::min(give_up, steady_clock::now() + milliseconds(5)), [&] { return !m_queue.empty(); });
    }
}

std::size_t TestApp::queued() const
{
    std::lock_guard g(m_lock);
    return m_queue.size();
}

bool TestApp::wait_idle(std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + timeout;
    auto quiet = [&] { return m_threads->alive.load() + runtime_busy() <= m_clock->blocked(); };
    auto stamp
        = [&] { return std::tuple(m_clock->generation(), m_threads->generation.load(), runtime_busy()); };
    while (steady_clock::now() < give_up) {
        if (quiet()) {
            // A thread whose condition was just notified still counts as blocked until
            // it runs: quiet must hold, unchanged, for a moment.
            auto before = stamp();
            std::this_thread::sleep_for(milliseconds(15));
            if (quiet() && stamp() == before)
                return true;
        } else {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    return false;
}

void TestApp::advance(Clock::Duration d, std::chrono::milliseconds settle)
{
    m_clock->advance(d);
    if (!wait_idle(settle))
        // The test asserts on a state the woken threads may not have reached: it must not go
        // on. Thrown, so that it fails whichever helper called this.
        throw std::runtime_error(
            fmt::format("TestApp::advance: the app's threads did not settle within {} ms of moving the clock",
                settle.count()));
}

void TestApp::run_event(const RunEvent& event)
{
    dispatch_run_event(event);
}

void TestApp::reopen(bool has_visible_windows)
{
    run_event(RunEvent { RunEvent::Kind::Reopen, has_visible_windows });
}

void TestApp::menu_event(const std::string& id)
{
    dispatch_menu_event(MenuEvent { id });
}

void TestApp::second_instance(std::vector<std::string> args, std::string cwd)
{
    dispatch_second_instance(std::move(args), std::move(cwd));
}

std::shared_ptr<TestResolver> TestApp::invoke(
    const std::string& webview_label, const std::string& command, Json args)
{
    auto wv = webview(webview_label);
    std::optional<url::Url> document;
    // From the main thread, as the real bridge: the answer is there at once.
    if (wv)
        if (auto r = wv->url().wait())
            document = std::move(r).value();
    return invoke_from(webview_label, std::move(document), command, std::move(args));
}

std::shared_ptr<TestResolver> TestApp::invoke_from(
    const std::string& webview_label, std::optional<url::Url> document, const std::string& command, Json args)
{
    auto resolver = std::make_shared<TestResolver>();
    auto wv = webview(webview_label);
    if (!wv) {
        resolver->reject(fmt::format("no webview labelled `{}`", webview_label));
        return resolver;
    }
    BridgeCall call;
    call.document = std::move(document);
    call.id = m_next_message_id.fetch_add(1) + 1;
    call.command = command;
    // A test's null is a call without arguments, as invoke(cmd) is on a page.
    call.args_text = [args = std::move(args)] {
        return args.is_null() ? std::string("{}") : args.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    dispatch_bridge_call(*this, wv, std::move(call), m_spec.invoke_handler, resolver, wv->bridge_warned());
    return resolver;
}

DocumentRights TestApp::bridge_rights(
    const std::string& webview_label, const std::optional<url::Url>& document)
{
    auto wv = webview(webview_label);
    return wv ? fw::bridge_rights(*this, *wv, document) : DocumentRights {};
}

std::vector<std::pair<std::string, std::string>> TestApp::emitted() const
{
    std::lock_guard g(m_lock);
    return m_emitted;
}

std::vector<int> TestApp::exit_codes() const
{
    std::lock_guard g(m_lock);
    return m_exit_codes;
}

int TestApp::restarts() const
{
    std::lock_guard g(m_lock);
    return int(m_restarts.size());
}

std::vector<std::vector<std::string>> TestApp::restart_args() const
{
    std::lock_guard g(m_lock);
    return m_restarts;
}

std::size_t TestApp::threads_spawned() const
{
    return m_threads->spawned.load();
}

bool TestApp::exited() const
{
    std::lock_guard g(m_lock);
    return m_exited;
}

void TestApp::wait_for_work()
{
    std::unique_lock g(m_lock);
    m_queue_cv.wait(g, [&] { return m_exited || !m_queue.empty(); });
}

void TestApp::run(RunEventHandler handler)
{
    if (auto r = start(std::move(handler)); !r) {
        report_failed_setup(r.error());
        std::exit(1);
    }
    // As the real loop: Ready once the setup went well, Exit as the loop ends.
    run_event(RunEvent { RunEvent::Kind::Ready, false });
    for (;;) {
        drain();
        if (exited()) {
            run_event(RunEvent { RunEvent::Kind::Exit, false });
            auto codes = exit_codes();
            std::exit(codes.empty() ? 0 : codes.back());
        }
        wait_for_work();
    }
}

Result<AppHandle> create_app(AppSpec spec, Context context)
{
    return AppHandle(std::make_shared<TestApp>(std::move(spec), std::move(context)));
}

std::shared_ptr<TestApp> build(Builder builder, Context context)
{
    auto app = std::move(builder).build(create_app, std::move(context));
    if (!app)
        return nullptr;
    return TestApp::from(app.value());
}

} // namespace fw::testing
