// The in-memory backend that unit tests link instead of GTK. It is a real
// implementation: windows and webviews keep their state, hooks run when a test fires
// them, the main-thread queue runs only when the test drains it, and time moves only
// when the test advances the fake clock.
//
// The thread that builds the app counts as the main thread; drain() runs queued work on
// it. Window and webview calls reach the main thread through the framework's one
// hand-off, as on the real backend: made on another thread, they wait in the queue, and a
// call that needs the answer gets it once the test drains (or at its deadline).
//
// Facility fakes live in files of their own next to this one; a test provides them with
// app->provide<F>(fake) before start().
#pragma once

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/context.h"
#include "framework/log.h"
#include "framework/window_state.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fw::testing {

// ---- time ---------------------------------------------------------------------------

// A clock that moves only when advanced. sleep_for and wait_until block the calling
// thread until advance() moves time past their deadline (or, for wait_until, until the
// predicate is made true and the condition notified).
class FakeClock final : public Clock {
public:
    FakeClock();

    Monotonic now() override;
    Wall wall_now() override;
    void sleep_for(Duration) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Monotonic deadline,
        const std::function<bool()>& pred) override;

    // Moves both clocks forward and wakes every waiter whose deadline has come.
    void advance(Duration);
    void set_wall(Wall);
    // Threads currently blocked in this clock.
    std::size_t blocked() const;
    // Changes whenever a thread blocks in or leaves the clock.
    uint64_t generation() const;

private:
    struct Waiter;
    void enter(const std::shared_ptr<Waiter>&);
    void leave(const std::shared_ptr<Waiter>&);

    mutable std::mutex m_lock;
    std::condition_variable m_released; // an advance finished notifying a waiter
    Monotonic m_now;
    Wall m_wall;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    std::size_t m_blocked = 0;
    uint64_t m_generation = 0;
};

// ---- log ----------------------------------------------------------------------------

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// Captures every log record while it lives (installs the log observer).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // Records whose message contains the text.
    std::vector<LogRecord> matching(std::string_view text) const;
    void clear();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// ---- context ------------------------------------------------------------------------

// Local pages from a map of path -> bytes.
class MemoryAssets final : public AssetProvider {
public:
    explicit MemoryAssets(std::map<std::string, std::string> files = {})
        : m_files(std::move(files))
    { }
    std::optional<std::string> get(std::string_view path) const override;
    std::vector<std::pair<std::string, std::string_view>> iter() const override;
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string> m_files;
};

// A minimal context: identifier "com.example.test", product "Test", version 0.1.0, the
// given manifests and built-in capabilities in its access table, an index.html page.
Context make_test_context(std::vector<Manifest> manifests = {}, std::vector<Capability> builtin = {});

// ---- paths --------------------------------------------------------------------------

// Directories under a fresh temporary folder (not created until someone writes there).
// Each can be replaced by a failure.
class TestPaths final : public Paths {
public:
    TestPaths();
    Result<std::filesystem::path> app_config_dir() override { return get(Dir::Config); }
    Result<std::filesystem::path> app_data_dir() override { return get(Dir::Data); }
    Result<std::filesystem::path> app_log_dir() override { return get(Dir::Log); }
    Result<std::filesystem::path> download_dir() override { return get(Dir::Downloads); }

    enum class Dir { Config, Data, Log, Downloads };
    // nullopt: the directory cannot be resolved.
    void set(Dir, std::optional<std::filesystem::path>);
    const std::filesystem::path& root() const { return m_root; }

private:
    Result<std::filesystem::path> get(Dir);
    std::mutex m_lock;
    std::filesystem::path m_root;
    std::map<Dir, std::optional<std::filesystem::path>> m_dirs;
};

// ---- windows and webviews -----------------------------------------------------------

class TestApp;
class TestWindowState;

// A per-object list of calls that fail with a given text: set_failure("show", "no display").
class FailureScript {
public:
    void set_failure(std::string op, std::string message);
    void clear_failure(const std::string& op);
    std::optional<std::string> failure(const std::string& op) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_failures;
};

class TestWindow final : public Window, public FailureScript {
public:
    TestWindow(TestApp& app, const WindowConfig& config);

    // What the app asked for.
    const WindowConfig& config() const { return m_config; }
    // Every state-changing call carried out, in order: "show", "hide", "unminimize",
    // "set_focus", "close", "set_background_color".
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    bool visible() const;
    bool minimized() const;
    bool focused() const;
    std::optional<Rgba> background() const;
    bool fullscreen() const;
    // Logical size and place, as the window-state facility records them.
    window_state::Geometry geometry() const;

    // The desktop's side. A change of size, place, maximized or full screen is recorded by
    // the window-state facility.
    void set_inner_size(PhysicalSize);
    void set_scale(double);
    void set_theme(Theme);
    void set_minimized(bool);
    void set_maximized(bool);
    void set_fullscreen(bool);
    // Moves the window to a logical place and fires Moved (in physical pixels).
    void move(int x, int y);

    // Fires an event at the window's handler (on the calling thread, the main thread).
    void fire(WindowEvent);
    // The user asks to close: true when the handler kept the window open; otherwise the
    // window closes.
    bool request_close();
    // Resizes the window and fires Resized.
    void resize(PhysicalSize);
    // Changes the scale factor and fires ScaleFactorChanged with the current size.
    void change_scale(double scale);

private:
    friend class TestApp;
    friend class TestWindowState;
    Result<void> show_impl() override;
    Result<void> hide_impl() override;
    Result<void> unminimize_impl() override;
    Result<void> set_focus_impl() override;
    Result<void> close_impl() override;
    Result<void> set_background_color_impl(Rgba) override;
    Result<bool> is_visible_impl() override;
    Result<bool> is_minimized_impl() override;
    Result<bool> is_maximized_impl() override;
    Result<PhysicalSize> inner_size_impl() override;
    Result<double> scale_factor_impl() override;
    Result<Theme> theme_impl() override;

    // Records the call and carries out its effect, unless the test scripted its failure.
    Result<void> act(const std::string& op, const std::function<void()>& effect);
    // The recorded state, unless the test scripted the read's failure.
    template <class T> Result<T> read(const std::string& op, const T& value) const;
    // The window goes away (not asked again).
    void shut();
    // Changes the geometry under the lock, then lets the window-state facility record it.
    void change_geometry(const std::function<void()>& change);

    TestApp& m_app;
    WindowConfig m_config;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    bool m_visible;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullscreen = false;
    int m_x = 0, m_y = 0; // logical
    bool m_focused = false;
    PhysicalSize m_size;
    double m_scale = 1.0;
    Theme m_theme = Theme::Light;
    std::optional<Rgba> m_background;
};

class TestWebview final : public Webview, public FailureScript {
public:
    TestWebview(TestApp& app, std::string window_label, WebviewConfig config, LogicalPosition, LogicalSize);

    // The configuration the app gave, hooks included.
    const WebviewConfig& config() const { return m_config; }
    // The URL of the first page (app:// for local pages).
    const url::Url& initial_url() const { return m_initial_url; }
    // Navigations the app started that the navigation hook let through.
    std::vector<url::Url> navigations() const;
    std::vector<std::string> evaluations() const;
    LogicalPosition position() const;
    LogicalSize size() const;
    // Every placement, (position, size) after each change, the first one included.
    std::vector<std::pair<LogicalPosition, LogicalSize>> layouts() const;

    // The page's side; each calls the hook of the config (when set) on the calling thread.
    // Only a commit changes the document on screen (url()), as in the engine: there is none
    // before the first, and a load's events alone change nothing there.
    void page_load(PageLoadEvent, const url::Url&);
    // A load committed: the document on screen is now this URL's.
    void commit(const url::Url&);
    // Started, committed, then Finished.
    void load(const url::Url&);
    // The page stops the navigation the app asked for last (window.stop()): when no load
    // committed since, the hook gets Stopped with its URL. Whether there was one.
    bool stop_navigation();
    // Whether a call over the bridge's size bound was logged since the document committed.
    std::atomic<bool>& bridge_warned() { return m_bridge_warned; }
    // Who asks, as the real backend tells the hooks: `from` with the document on screen, a
    // gesture or none, the target not known.
    PageRequest asked_by(PageRequest::From, std::optional<uint64_t> gesture = std::nullopt) const;
    // The page starts a navigation: the hook's answer (true without a hook). Without a
    // request, the document on screen asks, with no gesture.
    bool request_navigation(const url::Url&, std::optional<PageRequest> = std::nullopt);
    bool request_new_window(
        const url::Url&, NewWindowFeatures = {}, std::optional<PageRequest> = std::nullopt);
    PermissionResponse request_permission(PermissionKind);
    // A download: Requested with the proposed destination (which the hook may change);
    // returns whether it may go ahead, and the destination.
    std::pair<bool, std::filesystem::path> request_download(
        const url::Url&, std::filesystem::path proposed, std::optional<PageRequest> = std::nullopt);
    bool finish_download(const url::Url&, std::optional<std::filesystem::path>, bool success);

private:
    Result<url::Url> url_impl() override;
    Result<void> navigate_impl(const url::Url&) override;
    Result<void> eval_impl(std::string script, std::function<void(Result<void>)> done) override;
    Result<void> set_position_impl(LogicalPosition) override;
    Result<void> set_size_impl(LogicalSize) override;
    // Carries out the effect, unless the test scripted the call's failure.
    Result<void> act(const std::string& op, const std::function<void()>& effect);

    WebviewConfig m_config;
    url::Url m_initial_url;
    mutable std::mutex m_lock;
    std::optional<url::Url> m_document; // the document on screen, once one committed
    std::optional<url::Url> m_asked; // the app's last navigation, until a load commits
    std::atomic<bool> m_bridge_warned { false };
    std::vector<url::Url> m_navigations;
    std::vector<std::string> m_evaluations;
    LogicalPosition m_position;
    LogicalSize m_size;
    std::vector<std::pair<LogicalPosition, LogicalSize>> m_layouts;
};

// ---- the app ------------------------------------------------------------------------

// A page command's answer, as the page would see it.
class TestResolver final : public Resolver {
public:
    void resolve(Json value) override;
    void reject(Json error) override;
    bool settled() const;
    // The value or the error; nullopt while unsettled.
    std::optional<Json> resolved() const;
    std::optional<Json> rejected() const;
    // Blocks (real time) until settled or the timeout; tests of async commands.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::optional<Json> m_value, m_error;
};

class TestApp final : public App, public FailureScript {
public:
    TestApp(AppSpec spec, Context context);
    ~TestApp() override;

    // The app behind a handle built by the testing backend.
    static std::shared_ptr<TestApp> from(const AppHandle&);

    // ---- App ----
    Result<void> run_on_main_thread(std::function<void()>) override;
    bool on_main_thread() const override;
    void exit_impl(int code) override;
    void restart(std::vector<std::string> args) override;
    // start(), then, as the real loop does, Ready, queued work as it comes until exit(),
    // and Exit; ends the process.
    [[noreturn]] void run(RunEventHandler) override;
    Paths& path() override { return m_paths; }
    Clock& clock() override { return *m_clock; }

    // ---- driving it ----
    // Calls the setup hook (on the calling thread) and keeps the run-event handler. What
    // the hook throws is its failure, as on the real backend.
    Result<void> start(RunEventHandler = {});
    // Runs queued main-thread work in order, including work queued while draining. What a
    // task throws is logged, and the rest runs, as on the real backend. Returns how many
    // tasks ran.
    std::size_t drain();
    // Runs queued work as it comes (real time), as the event loop does, until `done` holds
    // or the timeout; whether it holds.
    bool drain_until(
        const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t queued() const;
    // Waits (real time, up to the timeout) until every thread of spawn_thread and every
    // runtime task has finished or is blocked in the fake clock, and that has held for a
    // moment. False on timeout.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Advances the fake clock, then waits (as wait_idle) until the woken threads settle;
    // throws std::runtime_error when they have not settled by `settle`, so that the test
    // that moved the clock fails rather than checks a state not reached yet.
    void advance(Clock::Duration, std::chrono::milliseconds settle = std::chrono::seconds(10));

    // The backend's events, through the app's doors (a handler's exception is logged).
    void run_event(const RunEvent&);
    void reopen(bool has_visible_windows);
    void menu_event(const std::string& id);
    // A later start of the program hands over its arguments and working directory.
    void second_instance(std::vector<std::string> args, std::string cwd);
    // A page command from the document on screen in a webview, dispatched as the page's
    // bridge call would be (fw::dispatch_bridge_call); null args are a call without any.
    std::shared_ptr<TestResolver> invoke(
        const std::string& webview_label, const std::string& command, Json args);
    // The same from the document at `document`, which may no longer be the one on screen (a
    // call still on its way from a page the webview has left), or none when unreadable.
    std::shared_ptr<TestResolver> invoke_from(const std::string& webview_label,
        std::optional<url::Url> document, const std::string& command, Json args);
    // What the document at `document` in the webview may call, as the page's process is told.
    DocumentRights bridge_rights(const std::string& webview_label, const std::optional<url::Url>& document);

    // ---- what happened ----
    FakeClock& fake_clock() { return *m_clock; }
    TestPaths& paths() { return m_paths; }
    const AppSpec& spec() const { return m_spec; }
    // The open window with this label.
    std::shared_ptr<TestWindow> window(const std::string& label);
    // The latest webview with this label, its window open or not.
    std::shared_ptr<TestWebview> webview(const std::string& label);
    std::vector<std::shared_ptr<TestWindow>> windows() const; // in creation order
    std::vector<std::shared_ptr<TestWebview>> webviews() const; // in creation order
    std::vector<std::pair<std::string, std::string>> emitted() const;
    std::vector<int> exit_codes() const;
    int restarts() const;
    // The arguments (after the program) of each restart, in order.
    std::vector<std::vector<std::string>> restart_args() const;
    std::size_t threads_spawned() const;

    void set_args(std::vector<std::string> args) { m_args = std::move(args); }
    // The scale factor of windows created from now on (1.0 at start).
    void set_display_scale(double);
    double display_scale() const;
    // The monitors a remembered window place must lie on (one of 1920 x 1080 at start).
    void set_monitors(std::vector<window_state::Rect>);
    std::vector<window_state::Rect> monitors() const;
    // exit() was called.
    bool exited() const;
    // Blocks until work is queued or the app exited (the backend's loop).
    void wait_for_work();

private:
    friend class TestWindow;
    friend class TestWebview;
    Result<std::shared_ptr<Window>> create_window_impl(const WindowConfig&) override;
    Result<std::shared_ptr<Webview>> add_webview_impl(
        Window&, WebviewConfig, LogicalPosition, LogicalSize) override;
    void spawn_thread_impl(std::function<void()>) override;
    void event_emitted(const std::string& event, const std::string& payload) override;
    // Saves the window state and finishes the state writes, as the real backend does
    // before its process ends or restarts.
    void finish_for_quit();

    AppSpec m_spec;
    // Set when the builder asked for a window-state file.
    std::unique_ptr<TestWindowState> m_window_state;
    std::shared_ptr<FakeClock> m_clock;
    TestPaths m_paths;
    std::thread::id m_main;

    mutable std::mutex m_lock;
    std::condition_variable m_queue_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_exited = false;
    double m_display_scale = 1.0;
    std::vector<window_state::Rect> m_monitors { { 0, 0, 1920, 1080 } };
    std::vector<int> m_exit_codes;
    std::vector<std::vector<std::string>> m_restarts;
    std::vector<std::shared_ptr<TestWindow>> m_windows;
    std::vector<std::shared_ptr<TestWebview>> m_webviews;
    std::vector<std::pair<std::string, std::string>> m_emitted;

    struct Threads;
    std::shared_ptr<Threads> m_threads;
    std::atomic<int64_t> m_next_message_id { 0 };
};

// The in-memory backend's entry (Builder::build(fw::testing::create_app, context)).
Result<AppHandle> create_app(AppSpec, Context);

// Builds a testing app from a builder, typed for the test; nullptr when building fails.
std::shared_ptr<TestApp> build(Builder builder, Context context);

} // namespace fw::testing
