// The GTK backend's own types. Only files in src/framework/gtk/ include this header.
//
// Ownership: the app keeps every live window and webview; a GTK signal handler gets a raw
// pointer to its Impl object and is disconnected (or dies with the widget) before the Impl
// lets go of its widget. Every reference to a GObject, GError, GVariant or other GLib
// value this backend holds is an Owned (below); plain GLib memory of one scope (strings,
// string vectors, key files) goes with g_autofree, g_auto and g_autoptr. The handles a
// caller can hold (windows, webviews, menus and their items, tray icons) are made by
// make_on_main: whichever thread drops the last reference, the object is deleted, and so
// lets go of GTK, on the main thread.
#pragma once

#include "framework/app.h"
#include "framework/gtk/renderer.h"
#include "framework/log.h"
#include "framework/window_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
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

// Owns one reference (or the value itself) of a GLib type and drops it with Free.
template <class T, void (*Free)(T*)> class Owned {
public:
    Owned() = default;
    explicit Owned(T* adopt)
        : m_ptr(adopt)
    { }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept
        : m_ptr(std::exchange(o.m_ptr, nullptr))
    { }
    Owned& operator=(Owned&& o) noexcept
    {
        reset(std::exchange(o.m_ptr, nullptr));
        return *this;
    }
    ~Owned() { reset(); }
    void reset(T* p = nullptr)
    {
        if (T* old = std::exchange(m_ptr, p))
            Free(old);
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For a call that hands back what it made through an out-parameter (GError**).
    T** out()
    {
        reset();
        return &m_ptr;
    }

private:
    T* m_ptr = nullptr;
};

template <class T> void unref_object(T* object)
{
    g_object_unref(object);
}
template <class T> using GObjectPtr = Owned<T, unref_object<T>>;
using GErrorPtr = Owned<GError, g_error_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

// Adds a reference (sinking a floating one) that the result owns.
template <class T> GObjectPtr<T> ref_object(T* object)
{
    return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

// The text of an error, or `otherwise` when there is none.
inline std::string message_of(const GErrorPtr& error, std::string_view otherwise = "unknown error")
{
    return error ? std::string(error->message) : std::string(otherwise);
}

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
    void exit_impl(int code) override;
    void restart(std::vector<std::string> args) override;
    Paths& path() override;
    Clock& clock() override;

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

    // A later start of the program, as the desktop or the lock hands it over: the hooks,
    // then the app's handler.
    void second_start(std::vector<std::string> args, std::string cwd);

private:
    enum class LoopState { NotStarted, Running, Ended };
    Result<std::shared_ptr<Window>> create_window_impl(const WindowConfig&) override;
    Result<std::shared_ptr<Webview>> add_webview_impl(
        Window&, WebviewConfig, LogicalPosition, LogicalSize) override;
    void spawn_thread_impl(std::function<void()>) override;
    void emit_run_event(RunEvent::Kind);
    // The program as this process was started (its argv[0]); empty when there was none.
    std::string program() const { return m_args.empty() ? std::string() : m_args.front(); }
    int on_command_line(GApplicationCommandLine*);
    void start_once();
    [[noreturn]] void finish(int code);
    // The quit hooks, then the state writes still running (bounded): the last step before
    // the process ends or restarts.
    void run_quit_hooks();

    AppSpec m_spec;
    GObjectPtr<GtkApplication> m_gapp;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::unique_ptr<Paths> m_paths;
    std::thread::id m_main_thread;
    std::atomic<LoopState> m_loop_state { LoopState::NotStarted };
    bool m_started = false;
    bool m_quitting = false;
    int m_exit_code = 0;
    std::unique_ptr<class SingleInstanceLock> m_lock;

    std::vector<std::function<void()>> m_started_hooks;
    std::vector<std::function<void(const std::vector<std::string>&, const std::string&)>>
        m_second_instance_hooks;
    std::vector<std::function<void(GtkWindowImpl&)>> m_window_hooks;
    std::vector<std::function<void()>> m_quit_hooks;
    std::vector<std::string> m_page_scripts;
    std::mutex m_opened_lock;
    std::vector<std::string> m_opened_at_start; // guarded by m_opened_lock
};

// Makes a T whose deletion happens on the main thread: at once when the last reference
// goes there, else posted. When the loop has ended the process is ending, and the object is
// left alone rather than torn down off the main thread.
template <class T, class... A> std::shared_ptr<T> make_on_main(GtkApp& app, A&&... args)
{
    return std::shared_ptr<T>(new T(app, std::forward<A>(args)...), [weak = app.weak_from_this()](T* object) {
        auto app = weak.lock();
        if (!app)
            return;
        if (app->on_main_thread()) {
            delete object;
            return;
        }
        log::log_if_failed(LOG_TARGET, app->run_on_main_thread([object] { delete object; }),
            "a handle dropped off the main thread is left to the process's end");
    });
}

// A logical size and position in pixels of the current scale.
using WindowGeometry = window_state::Geometry;

// Made by make_on_main: deleted on the main thread.
class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkApp& app, const WindowConfig&);
    ~GtkWindowImpl() override;

    // Main thread.
    std::shared_ptr<GtkWindowImpl> self()
    {
        return std::static_pointer_cast<GtkWindowImpl>(shared_from_this());
    }
    GtkWindow* gtk_window() const { return m_window.get(); }
    GtkWidget* container() const { return m_container; }
    bool fullscreen() const { return m_fullscreen; }
    bool maximized_now() const { return m_maximized; }
    bool minimized_now() const { return m_minimized; }
    // Logical inner size and outer position as GTK reports them.
    WindowGeometry geometry() const;
    // Paints a new webview in the window's background colour, if it has one.
    void adopt(GtkWebviewImpl&);
    // Gives every webview its requested place and size now, in this allocation pass.
    void allocate_children();
    // Called by the window-state facility and others that watch the window.
    void on_geometry_changed(std::function<void()> f) { m_geometry_hooks.push_back(std::move(f)); }

private:
    friend class GtkApp;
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

    void created();
    void geometry_changed();
    std::vector<GtkWebviewImpl*> children() const;
    // Lets go of the GtkWindow: no handler of ours runs for it after this.
    GObjectPtr<GtkWindow> release();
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
    GObjectPtr<GtkWindow> m_window;
    GtkWidget* m_container = nullptr; // the window's child, owned by it
    GObjectPtr<GtkCssProvider> m_css;
    std::optional<Rgba> m_background;
    std::vector<std::function<void()>> m_geometry_hooks;
    PhysicalSize m_last_size;
    std::optional<PhysicalPosition> m_last_position;
    int m_last_scale = 1;
    Theme m_last_theme = Theme::Light;
    bool m_minimized = false, m_maximized = false, m_fullscreen = false;
    gulong m_theme_handlers[2] = { 0, 0 };
};

using ScriptMessageReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Who asks for a navigation, a new window or a download in one webview (PageRequest), from
// what the engine lets a backend see (page_requests.cpp says which evidence counts and why).
// Main thread.
class PageRequests {
public:
    PageRequests() = default;
    PageRequests(const PageRequests&) = delete;
    PageRequests& operator=(const PageRequests&) = delete;

    // Counts the view's gestures and learns the documents of its page through a script in
    // every frame (a script world of its own, which no page can reach).
    void attach(WebKitWebView*, WebKitUserContentManager*);
    // No handler of ours runs after this.
    void detach(WebKitWebView*, WebKitUserContentManager*);

    // A navigation or new-window action of a page, or one the app asked for (`by_app`), with
    // `top` the document on screen. Remembers what only the action tells (the app, a
    // gesture) for the response or download it leads to.
    PageRequest for_action(WebKitNavigationAction*, const std::optional<url::Url>& top, bool by_app);
    // The top document's response, or a download: what the navigation that led to it told
    // (`forget`: it was used up), else what the request itself shows.
    PageRequest for_request(WebKitURIRequest*, const std::optional<url::Url>& top, bool forget);

private:
    struct Document {
        std::string origin; // as the document's self.origin serialises it
        bool top = false;
    };
    struct Remembered {
        std::string uri;
        PageRequest::From from;
        std::optional<uint64_t> gesture;
    };
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer);
    static void on_document_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    void document_message(std::string_view);
    // Whether the top document's origin asked, as far as the page's documents and the
    // request's evidence show.
    PageRequest::From from_of(WebKitURIRequest*, const char* uri) const;

    std::string m_world, m_handler;
    uint64_t m_gestures = 0;
    std::map<std::string, Document> m_documents; // by the id each document's script drew
    bool m_overflow = false; // more documents than kept: some may be missing
    std::deque<Remembered> m_remembered;
};

// Made by make_on_main: deleted on the main thread.
class GtkWebviewImpl final : public Webview {
public:
    GtkWebviewImpl(GtkApp& app, std::shared_ptr<GtkWindowImpl> window, WebviewConfig config);
    ~GtkWebviewImpl() override;

    // Main thread.
    std::shared_ptr<GtkWebviewImpl> self()
    {
        return std::static_pointer_cast<GtkWebviewImpl>(shared_from_this());
    }
    Result<void> attach(LogicalPosition, LogicalSize);
    WebKitWebView* view() const { return m_view.get(); }
    void set_background(Rgba);
    // Lets go of the view: no handler of ours runs for it after this.
    void detach();
    void handle_download(WebKitDownload*);
    // Allocates the view at its position with its requested size (main thread).
    void allocate();
    // The webview that owns a WebKitWebView, or nullptr.
    static GtkWebviewImpl* from_view(WebKitWebView*);

private:
    Result<url::Url> url_impl() override;
    Result<void> navigate_impl(const url::Url&) override;
    Result<void> eval_impl(std::string script, std::function<void(Result<void>)> done) override;
    Result<void> set_position_impl(LogicalPosition) override;
    Result<void> set_size_impl(LogicalSize) override;

    void install_scripts(WebKitUserContentManager*);
    void bridge_message(JSCValue*, WebKitScriptMessageReply*);
    // Asks WebKit to load the URL.
    void load(const url::Url&);
    // A load committed, WebKit naming it `uri`: the document on screen changes.
    void commit(const char* uri);
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer);
    static gboolean on_bridge_message(
        WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    GtkApp& m_app;
    std::weak_ptr<GtkWindowImpl> m_window;
    WebviewConfig m_config;
    GObjectPtr<WebKitWebView> m_view;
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
    // The document on screen, as its load committed; none for WebKit's error page and when
    // the engine's report leaves it open which navigation committed.
    std::optional<url::Url> m_document;
    // WebKit's name for a load this webview asked for, until that load reached its policy
    // decision; empty otherwise. The URL the app gave for it.
    std::string m_asked_uri;
    std::optional<url::Url> m_asked_url;
    // A navigation this webview asked for that passed its policy decision and has not
    // committed or ended yet: the URL the app gave, WebKit's name for it, and whether its
    // load has started (before that, the document it replaces may still be loading).
    std::optional<url::Url> m_own_url;
    std::string m_own_uri;
    bool m_own_started = false;
    // A call over the bridge's size bound was logged since the document committed.
    std::atomic<bool> m_bridge_warned { false };
    LogicalPosition m_position;
    PageRequests m_requests;
};

// A URL as WebKit gives it; none when absent or unparsable.
std::optional<url::Url> parse_uri(const char* uri);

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
GObjectPtr<GAppLaunchContext> launch_context();

} // namespace fw::gtk
