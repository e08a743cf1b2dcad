// The GTK backend's own types. Only files in src/framework/gtk/ include this header.
//
// Ownership: the app keeps every live window and webview in its maps; a GTK signal
// handler gets a raw pointer to its Impl object and is disconnected (or dies with the
// widget) before the Impl lets go of its widget.
#pragma once

#include "framework/app.h"
#include "framework/gtk/renderer.h"
#include "framework/log.h"
#include "framework/window_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fw::gtk {

inline constexpr std::string_view LOG_TARGET = "framework::gtk";

class GtkApp;
class GtkWindowImpl;
class GtkWebviewImpl;

// Adopts one reference of a GObject and drops it when destroyed.
template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* adopt)
        : m_ptr(adopt)
    { }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept
        : m_ptr(std::exchange(o.m_ptr, nullptr))
    { }
    GObjectPtr& operator=(GObjectPtr&& o) noexcept
    {
        reset(std::exchange(o.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }
    void reset(T* p = nullptr)
    {
        if (m_ptr)
            g_object_unref(m_ptr);
        m_ptr = p;
    }
    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// Something that installs a facility into the app while it is being built.
using FacilityInstaller = Result<void> (*)(GtkApp&, const AppSpec&);
struct FacilityEntry {
    std::string_view name;
    FacilityInstaller install;
};
// The table of facilities this backend knows (facilities.cpp). A name in
// AppSpec::facilities without an entry is skipped with a warning.
const std::vector<FacilityEntry>& facility_table();

class GtkApp final : public App {
public:
    GtkApp(AppSpec spec, Context context);
    ~GtkApp() override;

    // App
    Result<void> run_on_main_thread(std::function<void()>) override;
    bool on_main_thread() const override;
    void exit(int code) override;
    void restart() override;
    Result<std::shared_ptr<Window>> create_window(const WindowConfig&) override;
    Result<std::shared_ptr<Webview>> add_webview(
        const std::shared_ptr<Window>&, WebviewConfig, LogicalPosition, LogicalSize) override;
    std::shared_ptr<Window> get_window(const std::string& label) override;
    std::shared_ptr<Webview> get_webview(const std::string& label) override;
    void listen(const std::string& event, std::function<void(const std::string&)>) override;
    void emit(const std::string& event, const std::string& payload) override;
    Paths& path() override;
    Clock& clock() override;
    const Context& context() const override { return m_context; }
    void spawn_thread(std::function<void()>) override;

    // ---- for the backend and its facilities (main thread unless noted) ----

    const AppSpec& spec() const { return m_spec; }
    GtkApplication* gapp() const { return m_gapp.get(); }
    // The session bus connection, nullptr when there is none.
    GDBusConnection* dbus() const;
    WebKitWebContext* web_context();
    std::shared_ptr<GtkApp> shared() { return std::static_pointer_cast<GtkApp>(shared_from_this()); }

    // Hooks that facilities register while they are installed.
    // Called after the loop started, before the setup hook.
    void on_started(std::function<void()> f) { m_started_hooks.push_back(std::move(f)); }
    // A later start of the program: its argv and working directory.
    void on_second_instance(std::function<void(const std::vector<std::string>&, const std::string&)> f)
    {
        m_second_instance_hooks.push_back(std::move(f));
    }
    // Every new window, before it is shown for the first time.
    void on_window_created(std::function<void(GtkWindowImpl&)> f) { m_window_hooks.push_back(std::move(f)); }
    // The process is about to end (exit, restart, last window closed).
    void on_quit(std::function<void()> f) { m_quit_hooks.push_back(std::move(f)); }
    // A script the facility places in every top-level page (page world, top frame, document start).
    void add_page_script(std::string source) { m_page_scripts.push_back(std::move(source)); }
    const std::vector<std::string>& page_scripts() const { return m_page_scripts; }

    // The program's arguments, then the links of a D-Bus "Open" that started the
    // process. Thread-safe.
    std::vector<std::string> start_args();
    // Runs the start (and the setup hook) now unless it ran: for a D-Bus call that
    // reaches an action before anything else started the app.
    void ensure_started();

    // Starts the loop; never returns.
    [[noreturn]] void run(RunEventHandler) override;

    // Internal.
    void forget_window(const std::string& label);
    void forget_webview(const std::string& label);
    void window_destroyed();
    void dispatch_second_instance(std::vector<std::string> args, std::string cwd);
    bool loop_running() const { return m_loop_state.load() == LoopState::Running; }

private:
    enum class LoopState { NotStarted, Running, Ended };
    void emit_run_event(RunEvent::Kind, bool has_visible_windows = false);
    int on_command_line(GApplicationCommandLine*);
    void start_once();
    [[noreturn]] void finish(int code);
    // The quit hooks, then the state writes still running (bounded): the last step before
    // the process ends or restarts.
    void run_quit_hooks();

    AppSpec m_spec;
    Context m_context;
    GObjectPtr<GtkApplication> m_gapp;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::unique_ptr<Paths> m_paths;
    std::thread::id m_main_thread;
    std::atomic<LoopState> m_loop_state { LoopState::NotStarted };
    RunEventHandler m_run_handler;
    bool m_started = false;
    bool m_quitting = false;
    bool m_had_window = false;
    int m_exit_code = 0;
    std::unique_ptr<class SingleInstanceLock> m_lock;

    std::mutex m_lock_maps;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>> m_windows;
    std::map<std::string, std::shared_ptr<GtkWebviewImpl>> m_webviews;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> m_listeners;

    std::vector<std::function<void()>> m_started_hooks;
    std::vector<std::function<void(const std::vector<std::string>&, const std::string&)>>
        m_second_instance_hooks;
    std::vector<std::function<void(GtkWindowImpl&)>> m_window_hooks;
    std::vector<std::function<void()>> m_quit_hooks;
    std::vector<std::string> m_page_scripts;
    std::vector<std::string> m_opened_at_start; // guarded by m_lock_maps

    friend class GtkWindowImpl;
    friend class GtkWebviewImpl;
};

// Carries fn out on the main thread and hands back its result. On the main thread it
// simply calls fn. Off it, the caller waits for the answer; never call this from a
// thread the main thread is waiting on.
template <class F> auto on_main(GtkApp& app, F&& fn) -> decltype(fn())
{
    using R = decltype(fn());
    if (app.on_main_thread())
        return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto posted
        = app.run_on_main_thread([promise, f = std::forward<F>(fn)]() mutable { promise->set_value(f()); });
    if (!posted)
        return R(posted.error());
    // The closure may be dropped unrun when the loop ends: the promise then breaks.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return R(fail("the event loop has ended"));
    }
}

// A logical size and position in pixels of the current scale.
using WindowGeometry = window_state::Geometry;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(GtkApp& app, const WindowConfig&);
    ~GtkWindowImpl() override;

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> close() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<PhysicalSize> inner_size() override;
    Result<double> scale_factor() override;
    Result<Theme> theme() override;
    Result<void> set_background_color(Rgba) override;
    void on_window_event(std::function<void(const WindowEvent&)>) override;
    std::vector<std::shared_ptr<Webview>> webviews() override;

    // Main thread.
    GtkWindow* gtk_window() const { return m_window; }
    GtkWidget* container() const { return m_container; }
    bool alive() const { return m_window != nullptr; }
    bool fullscreen() const { return m_fullscreen; }
    bool maximized_now() const { return m_maximized; }
    bool minimized_now() const { return m_minimized; }
    // Logical inner size and outer position as GTK reports them.
    WindowGeometry geometry() const;
    void add_child(std::shared_ptr<GtkWebviewImpl>);
    // Gives every webview its requested place and size now, in this allocation pass.
    void allocate_children();
    // Called by the window-state facility and others that watch the window.
    void on_geometry_changed(std::function<void()> f) { m_geometry_hooks.push_back(std::move(f)); }

private:
    void created();
    void dispatch(const WindowEvent&);
    void geometry_changed();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer);
    static void on_scale(GObject*, GParamSpec*, gpointer);
    static void on_theme(GObject*, GParamSpec*, gpointer);
    Theme current_theme() const;

    GtkApp& m_app;
    GtkWindow* m_window = nullptr;
    GtkWidget* m_container = nullptr;
    GtkCssProvider* m_css = nullptr;
    std::optional<Rgba> m_background;
    std::function<void(const WindowEvent&)> m_handler;
    std::vector<std::shared_ptr<GtkWebviewImpl>> m_children;
    std::vector<std::function<void()>> m_geometry_hooks;
    PhysicalSize m_last_size;
    std::optional<PhysicalPosition> m_last_position;
    int m_last_scale = 1;
    Theme m_last_theme = Theme::Light;
    bool m_minimized = false, m_maximized = false, m_fullscreen = false;
    gulong m_theme_handlers[2] = { 0, 0 };

    friend class GtkApp;
};

class GtkWebviewImpl final : public Webview, public std::enable_shared_from_this<GtkWebviewImpl> {
public:
    GtkWebviewImpl(GtkApp& app, std::shared_ptr<GtkWindowImpl> window, WebviewConfig config);
    ~GtkWebviewImpl() override;

    std::string window_label() const override { return m_window_label; }
    Result<url::Url> url() override;
    Result<void> navigate(const url::Url&) override;
    Result<void> eval(std::string script) override;
    Result<void> set_position(LogicalPosition) override;
    Result<void> set_size(LogicalSize) override;

    // Main thread.
    Result<void> attach(LogicalPosition, LogicalSize);
    WebKitWebView* view() const { return m_view; }
    bool alive() const { return m_view != nullptr; }
    void set_background(Rgba);
    void detach();
    void handle_download(WebKitDownload*);
    // Allocates the view at its position with its requested size (main thread).
    void allocate();
    // The webview that owns a WebKitWebView, or nullptr.
    static GtkWebviewImpl* from_view(WebKitWebView*);

private:
    void install_scripts(WebKitUserContentManager*);
    void bridge_message(JSCValue*, WebKitScriptMessageReply*);
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_bridge_message(
        WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    GtkApp& m_app;
    std::weak_ptr<GtkWindowImpl> m_window;
    std::string m_window_label;
    WebviewConfig m_config;
    WebKitWebView* m_view = nullptr;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::string m_bridge_handler;
    std::string m_pending_uri;
    bool m_new_window_allowed = false;
    // The current load reached "committed" / reported "load-failed"; WebKit's error page
    // for a failed address is loading / is about to.
    bool m_load_committed = false;
    bool m_load_failed = false;
    bool m_loading_error_page = false;
    std::string m_error_page_uri;
    LogicalPosition m_position;
};

// Carries out the bridge protocol's answers: the page's promise settles with JSON.
std::string bridge_reply_ok(const Json& value);
std::string bridge_reply_error(const Json& error);
// The scripts of the page bridge, keyed by tokens the page cannot guess.
struct BridgeScripts {
    std::string world; // the named script world of the native handler
    std::string handler; // the handler's name in that world
    std::string page_script; // page world, top frame: defines __SHELL_BRIDGE__
    std::string world_script; // the named world, top frame: talks to the handler
};
BridgeScripts make_bridge_scripts();

// The app:// scheme on the shared web context.
void register_local_scheme(GtkApp&, WebKitWebContext*);

// Single instance without a session bus: a lock file and a socket of our own.
class StartListener;

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    // Takes the lock. When another instance holds it, forwards argv + cwd to it and
    // returns nullptr with forwarded = true.
    static std::unique_ptr<SingleInstanceLock> acquire(
        const std::string& identifier, const std::vector<std::string>& args, bool& forwarded);
    // Starts accepting forwarded starts (main thread).
    void listen(GtkApp&);

private:
    SingleInstanceLock() = default;
    int m_lock_fd = -1;
    std::string m_socket_path;
    std::unique_ptr<StartListener> m_listener;
};

// Random bytes as lower-case hex, from the system's random source.
std::string random_token(std::size_t bytes);

// A launch context for programs this one opens: the environment of users_environment().
GAppLaunchContext* launch_context();

} // namespace fw::gtk
