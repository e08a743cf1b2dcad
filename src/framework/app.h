// The desktop application framework: app, windows, webviews, page bridge, events,
// managed state and facilities. Nothing from GTK here; a backend (gtk/ or testing/)
// writes the protected *_impl calls, and main picks one by handing its create_app to
// Builder::build.
//
// Threads: the main thread runs the event loop. The public calls of App, Window and
// Webview are written here, once for every backend, and so are those of the menus, the
// tray and the notification centre (framework/menu.h, tray.h, notifications.h): each
// checks what it can (a closed window, a webview gone with its window, the main thread
// where one is required), then carries the backend's *_impl out on the main thread: at
// once when called there, else queued in call order. A call that only changes something
// returns at once; a call that needs the main thread's answer returns an Answer
// (framework/answer.h).
//
// Lifetime: the app holds every open window and webview. A handle may be dropped on any
// thread; the backend releases what it holds of the platform on the main thread.
#pragma once

#include "framework/answer.h"
#include "framework/clock.h"
#include "framework/context.h"
#include "framework/log.h"
#include "framework/result.h"
#include "url/url.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <vector>

namespace fw {

class App;
class Window;
class Webview;
class MenuItem;
struct AppSpec;
using AppHandle = std::shared_ptr<App>;
using Json = nlohmann::json;

// ---- geometry and looks -------------------------------------------------------------

struct PhysicalSize {
    uint32_t width = 0, height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
    int32_t x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
    double x = 0, y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
enum class Theme { Light, Dark };

// ---- windows ------------------------------------------------------------------------

struct WindowConfig {
    std::string label;
    std::string title;
    LogicalSize inner_size { 800, 600 };
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    bool decorations = true;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Resized, Moved, ScaleFactorChanged, Focused, ThemeChanged, Destroyed };
    Kind kind;
    PhysicalSize size; // Resized; ScaleFactorChanged: the new inner size
    PhysicalPosition position; // Moved
    double scale_factor = 1.0; // ScaleFactorChanged
    bool focused = false; // Focused
    Theme theme = Theme::Light; // ThemeChanged
    // CloseRequested: call to keep the window open.
    std::function<void()> prevent_close;
};

// What every handle of the framework shares (windows, webviews, menus and their items, the
// tray and its icons, the notification centre): the app it lives in, whether it is still
// open, and the one way its calls reach the main thread.
class MainThreadHandle : public std::enable_shared_from_this<MainThreadHandle> {
public:
    virtual ~MainThreadHandle() = default;
    MainThreadHandle(const MainThreadHandle&) = delete;
    MainThreadHandle& operator=(const MainThreadHandle&) = delete;

    // The window's or webview's label, the item's or icon's id; empty for the others.
    const std::string& label() const { return m_label; }
    // A window closed by the app or the user, a webview gone with its window, a removed
    // tray icon. Any thread.
    bool closed() const { return m_closed.load(); }

protected:
    // `kind` names the handle in errors and log lines ("window", "menu item", ...).
    MainThreadHandle(const AppHandle& app, std::string label, std::string_view kind);
    // The app, while it lives.
    AppHandle app() const { return m_app.lock(); }
    Error closed_error() const;
    // No call reaches the backend after this. Any thread.
    void mark_closed() { m_closed = true; }
    // Whether two handles live in the same app (one that still lives).
    static bool same_app(const MainThreadHandle&, const MainThreadHandle&);

    // Hands one of the app's handlers an event of this handle (main thread): whatever the
    // handler throws is logged as "<handle> <event> handler ended with an error: ...", and
    // the app goes on.
    void dispatch_event(std::string_view event, const std::function<void()>& handler) const;

    // Carries (self->*impl)(args...) out on the main thread while the handle is open: at
    // once on the main thread, and its result returned; elsewhere queued, the result being
    // only whether it could be queued, and a later failure logged under `what`.
    template <class Self, class... P, class... A>
    Result<void> post(std::string_view what, Result<void> (Self::*impl)(P...), A&&... args);
    // The same for a call whose answer the caller needs.
    template <class Self, class T, class... P, class... A>
    Answer<T> ask(Result<T> (Self::*impl)(P...), A&&... args);
    // Closes the handle (any thread), then runs (self->*release)() once on the main thread:
    // at once there, else queued; when it can't be queued, `what` is logged.
    template <class Self> void close_then(std::string_view what, void (Self::*release)());
    // The app, when the handle is open and the app lives.
    Result<AppHandle> open_app() const;

private:
    friend class App;
    template <class Self, class T, class... P, class... A>
    auto bind(Result<T> (Self::*impl)(P...), A&&... args);
    // "window \"main\"", "menu": how log lines name the handle.
    std::string describe() const;

    std::weak_ptr<App> m_app;
    std::string m_label;
    std::string_view m_kind;
    std::atomic<bool> m_closed { false };
};

class Window : public MainThreadHandle {
public:
    // Any thread. On the main thread each is carried out at once and returns its outcome;
    // from another thread it is queued and returns at once: it fails then only when the
    // window is closed or the event loop has ended (a later failure is logged).
    Result<void> show();
    Result<void> hide();
    Result<void> unminimize();
    Result<void> set_focus();
    // As when the user closes it: the handler sees CloseRequested and may keep it open.
    Result<void> close();
    Result<void> set_background_color(Rgba);

    // Any thread; the main thread answers.
    Answer<bool> is_visible();
    Answer<bool> is_minimized();
    Answer<bool> is_maximized();
    Answer<PhysicalSize> inner_size();
    Answer<double> scale_factor();
    Answer<Theme> theme();

    // Replaces the window's event handler, which runs on the main thread. Any thread.
    void on_window_event(std::function<void(const WindowEvent&)>);
    // The webviews added to the window, while it is open. Any thread.
    std::vector<std::shared_ptr<Webview>> webviews() const;

protected:
    Window(const AppHandle& app, std::string label)
        : MainThreadHandle(app, std::move(label), "window")
    { }

    // The backend's part: main thread, only while the window is open.
    virtual Result<void> show_impl() = 0;
    virtual Result<void> hide_impl() = 0;
    virtual Result<void> unminimize_impl() = 0;
    virtual Result<void> set_focus_impl() = 0;
    virtual Result<void> close_impl() = 0;
    virtual Result<void> set_background_color_impl(Rgba) = 0;
    virtual Result<bool> is_visible_impl() = 0;
    virtual Result<bool> is_minimized_impl() = 0;
    virtual Result<bool> is_maximized_impl() = 0;
    virtual Result<PhysicalSize> inner_size_impl() = 0;
    virtual Result<double> scale_factor_impl() = 0;
    virtual Result<Theme> theme_impl() = 0;

    // For the backend, on the main thread.
    // Hands an event to the handler (dispatch_event: what it throws is logged).
    void dispatch(const WindowEvent&);
    // Someone asks to close the window: true when the handler keeps it open.
    bool close_requested();
    // The window is gone: it and its webviews are closed, the handler gets Destroyed, and
    // the app forgets their labels.
    void destroyed();

private:
    friend class App;
    mutable std::mutex m_lock;
    std::function<void(const WindowEvent&)> m_handler;
    std::vector<std::shared_ptr<Webview>> m_webviews;
};

// ---- webviews -----------------------------------------------------------------------

// Started and Finished are the top-level loads. Stopped: a navigation the app asked for
// (Webview::navigate) ended before it committed because the page stopped it (window.stop(),
// or a navigation of the page's own that cancelled it); it comes with the URL the app gave.
// A navigation the app replaced with a later navigate(), one that failed and one that became
// a download are not Stopped.
enum class PageLoadEvent { Started, Finished, Stopped };

enum class PermissionKind {
    Microphone,
    Camera,
    Geolocation,
    Notifications,
    ClipboardRead,
    DisplayCapture,
    MediaKeySystem,
    PointerLock,
    DeviceInfo,
    WebsiteData,
    Other
};
// The kind's name as logged: "Microphone", "Camera", ...
std::string_view permission_kind_name(PermissionKind);
enum class PermissionResponse { Allow, Deny, Default };

struct NewWindowFeatures {
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
};

// Who asked for a navigation, a new window or a download, as far as the backend can tell.
// A page can make none of it look better than it is: it can hide where a request came from
// (it then counts as Other), but not claim the top document's place or a gesture.
struct PageRequest {
    enum class From {
        App, // the app itself (Webview::navigate): no document asked
        Top, // the top document on screen, or a document of its origin (which can script it)
        Other, // any other document, or one the backend cannot name
    };
    // Navigations: whether the navigation replaces the top document.
    enum class Target {
        // Not known when asked: the top document or a frame's. A navigation that the hook
        // lets through is asked about again, as Top, if it turns out to replace the top
        // document, before that document commits.
        Unknown,
        Top,
    };

    From from = From::Other;
    // The document on screen when it was asked, as url() answers; none when not known.
    std::optional<url::Url> top;
    // The real user gesture (a button or key press in the webview) that started it. The
    // webview numbers its gestures from 1 as they come; none when no gesture started it.
    std::optional<uint64_t> gesture;
    Target target = Target::Unknown;
};

struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind;
    url::Url url;
    // Requested: the proposed destination; the hook may replace it.
    std::filesystem::path* destination = nullptr;
    // Finished: where the file went, and whether it succeeded.
    std::optional<std::filesystem::path> path;
    bool success = false;
    // Requested: who started the download.
    PageRequest request {};
    // Requested: set by the hook when it created the destination itself, empty, to hold the
    // name. The download then replaces that file, and the backend removes it again when the
    // download fails or is cancelled.
    bool reserved = false;
};

// Where a webview's first page comes from: a local page of the app (a path with an
// optional query, under app://localhost/) or an external URL.
struct WebviewUrl {
    enum class Kind { App, External } kind = Kind::App;
    std::string app_path;
    std::optional<url::Url> external;
    static WebviewUrl app(std::string path) { return { Kind::App, std::move(path), std::nullopt }; }
    static WebviewUrl external_url(url::Url u) { return { Kind::External, {}, std::move(u) }; }
};

struct WebviewConfig {
    std::string label;
    WebviewUrl url;
    // Runs at document start in every top-level page, top frame only.
    std::string initialization_script;
    // The page's preferred languages (navigator.languages, Accept-Language), most
    // preferred first; empty leaves the engine's default. The engine may share one list
    // among all webviews: the last webview added sets it.
    std::vector<std::string> languages;
    // Hooks, all on the main thread. Navigations of the top document and of frames alike;
    // true lets it go ahead.
    std::function<bool(const url::Url&, const PageRequest&)> on_navigation;
    std::function<bool(const url::Url&, const NewWindowFeatures&, const PageRequest&)>
        on_new_window; // true = allow
    // Given the webview whose page asks.
    std::function<PermissionResponse(Webview&, PermissionKind)> on_permission;
    std::function<bool(Webview&, DownloadEvent&)> on_download;
    // Finished comes with the URL of the document that committed and finished, never with
    // the target of a navigation that has not committed. A document still loading when a
    // navigation the app asked for takes its place never finished: it has no Finished.
    std::function<void(Webview&, PageLoadEvent, const url::Url&)> on_page_load;
};

class Webview : public MainThreadHandle {
public:
    const std::string& window_label() const { return m_window_label; }

    // The document on screen: the URL of the last load that committed (a page restored by
    // Back or Forward included), as it committed. A navigation that has not committed does
    // not count, and neither does WebKit's own error page. Fails while no document is known
    // (before the first commit, or while the engine can't tell which navigation committed).
    // Any thread; the main thread answers.
    Answer<url::Url> url();

    // Any thread, carried out as Window's calls are.
    Result<void> navigate(const url::Url&);
    // Runs the script in the page; an error it throws is logged.
    Result<void> eval(std::string script);
    Result<void> set_position(LogicalPosition);
    Result<void> set_size(LogicalSize);

    // Runs the script and answers whether it ran without throwing. The answer comes from
    // the page, after the main thread has run: never from the main thread (it fails there).
    Answer<void> eval_checked(std::string script);

protected:
    Webview(const AppHandle& app, std::string label, std::string window_label)
        : MainThreadHandle(app, std::move(label), "webview")
        , m_window_label(std::move(window_label))
    { }

    // The backend's part: main thread, only while the webview is open.
    virtual Result<url::Url> url_impl() = 0;
    virtual Result<void> navigate_impl(const url::Url&) = 0;
    // Starts the script; `done` gets its outcome later, on the main thread, once it ran.
    virtual Result<void> eval_impl(std::string script, std::function<void(Result<void>)> done) = 0;
    virtual Result<void> set_position_impl(LogicalPosition) = 0;
    virtual Result<void> set_size_impl(LogicalSize) = 0;

private:
    friend class Window;
    Result<void> eval_logged(std::string script);
    std::string m_window_label;
};

// The URL under which a local page is served: app://localhost/<path>.
url::Url local_url(std::string_view path_and_query);
bool is_local_url(const url::Url&);

// ---- page commands ------------------------------------------------------------------

// Settles the page's promise once; thread-safe; further calls are ignored. It may be settled
// and dropped on any thread: the backend hands the answer to the page, and lets go of what
// it holds of the page, on the main thread.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(Json error) = 0;
};

struct Invoke {
    std::string command;
    std::shared_ptr<Webview> webview;
    Json args; // an object
    std::shared_ptr<Resolver> resolver;
    // The document that sent the call, by its URL as that document read it when it sent the
    // call. It is no longer the webview's document when a later one has committed since.
    std::optional<url::Url> page;
};

// Returns true when it took the command (and answers through the resolver).
using InvokeHandler = std::function<bool(const AppHandle&, const Invoke&)>;

// ---- run events, menus --------------------------------------------------------------

struct RunEvent {
    enum class Kind { Ready, Reopen, ExitRequested, Exit } kind;
    bool has_visible_windows = false; // Reopen
};

struct MenuEvent {
    std::string id;
};

using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SecondInstanceHandler
    = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// ---- paths --------------------------------------------------------------------------

class Paths {
public:
    virtual ~Paths() = default;
    // Named after the app's identifier; created on demand by whoever writes.
    virtual Result<std::filesystem::path> app_config_dir() = 0;
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    virtual Result<std::filesystem::path> app_log_dir() = 0;
    virtual Result<std::filesystem::path> download_dir() = 0;
};

// ---- the application ----------------------------------------------------------------

class App : public std::enable_shared_from_this<App> {
public:
    virtual ~App() = default;

    // Thread-safe. Fails once the event loop has ended.
    virtual Result<void> run_on_main_thread(std::function<void()>) = 0;
    virtual bool on_main_thread() const = 0;
    // Ends the process from the event loop with this status. Any thread.
    void exit(int code);
    // Replaces the running executable's process with a new start of it, with `args` after
    // the program: a start of its own, which gets none of this one's arguments. Any thread.
    // On success it does not return (the in-memory backend records it and returns).
    virtual void restart(std::vector<std::string> args) = 0;
    // Runs the event loop; calls the setup hook first. Does not return (see fw::run).
    [[noreturn]] virtual void run(RunEventHandler) = 0;

    // Main thread only. Labels are unique among the open windows, and among the webviews
    // of open windows.
    Result<std::shared_ptr<Window>> create_window(const WindowConfig&);
    Result<std::shared_ptr<Webview>> add_webview(
        const std::shared_ptr<Window>&, WebviewConfig, LogicalPosition, LogicalSize);
    // Any thread. An open window, a webview of an open window; nullptr otherwise.
    std::shared_ptr<Window> get_window(const std::string& label);
    std::shared_ptr<Webview> get_webview(const std::string& label);

    // Application-wide events (e.g. "deep-link://new-url"). Any thread; handlers run on the
    // main thread, in the order they were added: at once when emitted there, else queued.
    // What a handler throws is logged, and the handlers after it still get the event.
    void listen(const std::string& event, std::function<void(const std::string& payload)>);
    void emit(const std::string& event, const std::string& payload);

    virtual Paths& path() = 0;
    virtual Clock& clock() = 0;
    const Context& context() const { return m_context; }
    // Every app has one: Builder::build refuses a context without it.
    AccessTable& access() { return *m_context.access; }
    const std::vector<std::string>& args() const { return m_args; }

    // A plain thread of its own, never joined. What it throws is logged.
    void spawn_thread(std::function<void()>);

    // Managed state and facilities keep one value per type: the first one registered for a
    // type stays, and a later one is refused (false) and dropped. Callers that may race to
    // register the first value can each register theirs, then read back the one that won.
    // Thread-safe.
    template <class T> bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_state_lock);
        return m_state.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }
    template <class T> std::shared_ptr<T> try_state()
    {
        std::lock_guard lock(m_state_lock);
        auto it = m_state.find(std::type_index(typeid(T)));
        return it == m_state.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Facilities (opener, deep link, menus, tray, dialog, updater, login item,
    // notifications, ...): each an interface in its own header, provided by the backend
    // at build time (a test provides its fakes before start()). nullptr when not
    // registered. Thread-safe.
    template <class F> std::shared_ptr<F> facility()
    {
        std::lock_guard lock(m_state_lock);
        auto it = m_facilities.find(std::type_index(typeid(F)));
        return it == m_facilities.end() ? nullptr : std::static_pointer_cast<F>(it->second);
    }
    template <class F> bool provide(std::shared_ptr<F> f)
    {
        std::lock_guard lock(m_state_lock);
        return m_facilities.emplace(std::type_index(typeid(F)), std::shared_ptr<void>(std::move(f))).second;
    }

protected:
    // The arguments and managed state of the spec; the context, checked by Builder::build.
    App(const AppSpec& spec, Context context);

    // The backend's part, on the main thread: a new window or webview. The base has checked
    // the label and, for a webview, that the window is one of this app's and open.
    virtual Result<std::shared_ptr<Window>> create_window_impl(const WindowConfig&) = 0;
    virtual Result<std::shared_ptr<Webview>> add_webview_impl(
        Window&, WebviewConfig, LogicalPosition, LogicalSize)
        = 0;
    // Starts fn on a thread of its own.
    virtual void spawn_thread_impl(std::function<void()> fn) = 0;
    // An event was emitted (the in-memory backend records it). Any thread.
    virtual void event_emitted(const std::string& /*event*/, const std::string& /*payload*/) { }

    // The open windows, by label. Any thread.
    std::vector<std::shared_ptr<Window>> open_windows() const;

    // exit() as the backend carries it out.
    virtual void exit_impl(int code) = 0;
    // exit() was called. Any thread.
    bool exiting() const { return m_exiting.load(); }

    // What comes out of a backend reaches the app's handlers through these doors, on the
    // main thread. Whatever a handler throws is logged with the event's name and the app
    // goes on: nothing a handler throws crosses back into the backend, whose callers are
    // the platform's C frames.
    // The run-event handler, kept by run() before anything is dispatched.
    void keep_run_handler(RunEventHandler);
    void dispatch_run_event(const RunEvent&);
    void dispatch_menu_event(const MenuEvent&);
    // A later start of the program: its arguments and working directory.
    void dispatch_second_instance(std::vector<std::string> args, std::string cwd);

    std::vector<std::string> m_args;

private:
    friend class Window;
    friend class MenuItem;
    // The window and its webviews closed.
    void forget(const Window&);
    // When that was the last open window, the app ends (ExitRequested, then exit(0)).
    void window_closed();

    RunEventHandler m_run_handler;
    MenuEventHandler m_menu_handler;
    SecondInstanceHandler m_second_instance_handler;
    std::atomic<bool> m_exiting { false };
    Context m_context;
    std::mutex m_state_lock;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::map<std::type_index, std::shared_ptr<void>> m_facilities;

    mutable std::mutex m_handles_lock;
    std::map<std::string, std::shared_ptr<Window>> m_windows;
    std::map<std::string, std::shared_ptr<Webview>> m_webviews;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> m_listeners;
};

// Carries `call` (() -> Result<T>) out on the main thread: at once there, else queued; the
// main thread answers.
template <class T, class F> Answer<T> answer_on_main(App& app, F call)
{
    if (app.on_main_thread())
        return Answer<T>(call());
    auto promise = std::make_shared<std::promise<Result<T>>>();
    Answer<T> answer(promise->get_future());
    auto posted = app.run_on_main_thread([promise, call = std::move(call)]() mutable {
        try {
            promise->set_value(call());
        } catch (const std::exception& e) {
            promise->set_value(fail(e.what()));
        }
    });
    if (!posted)
        return posted.error();
    return answer;
}

// ---- the hand-off of every handle ----------------------------------------------------

template <class Self, class T, class... P, class... A>
auto MainThreadHandle::bind(Result<T> (Self::*impl)(P...), A&&... args)
{
    // Copies of the arguments travel with the call; the handle stays alive until it ran.
    return [self = std::static_pointer_cast<Self>(shared_from_this()), impl,
               args = std::make_tuple(std::decay_t<A>(std::forward<A>(args))...)]() mutable -> Result<T> {
        if (self->closed())
            return self->closed_error();
        return std::apply([&](auto&... a) { return ((*self).*impl)(std::move(a)...); }, args);
    };
}

template <class Self, class... P, class... A>
Result<void> MainThreadHandle::post(std::string_view what, Result<void> (Self::*impl)(P...), A&&... args)
{
    auto app = open_app();
    if (!app)
        return app.error();
    auto call = bind(impl, std::forward<A>(args)...);
    if (app.value()->on_main_thread())
        return call();
    return app.value()->run_on_main_thread(
        [call = std::move(call), why = describe() + ": " + std::string(what)]() mutable {
            log::log_if_failed("framework::app", call(), why);
        });
}

template <class Self, class T, class... P, class... A>
Answer<T> MainThreadHandle::ask(Result<T> (Self::*impl)(P...), A&&... args)
{
    auto app = open_app();
    if (!app)
        return app.error();
    return answer_on_main<T>(*app.value(), bind(impl, std::forward<A>(args)...));
}

template <class Self> void MainThreadHandle::close_then(std::string_view what, void (Self::*release)())
{
    if (m_closed.exchange(true))
        return;
    auto app = m_app.lock();
    if (!app)
        return;
    auto self = std::static_pointer_cast<Self>(shared_from_this());
    if (app->on_main_thread()) {
        ((*self).*release)();
        return;
    }
    log::log_if_failed("framework::app", app->run_on_main_thread([self, release] { ((*self).*release)(); }),
        describe() + ": " + std::string(what));
}

// ---- building -----------------------------------------------------------------------

using SetupHook = std::function<Result<void>(const AppHandle&)>;

// What the builder collected; the backend builds the app from it.
struct AppSpec {
    std::vector<std::string> args; // argv, program path first
    std::vector<std::string> facilities; // names, in registration order
    std::optional<SecondInstanceHandler> single_instance;
    bool log = false;
    std::size_t log_max_bytes = 2'000'000;
    std::optional<std::string> window_state_file; // ".window-state.json"
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> managed;
    InvokeHandler invoke_handler;
    MenuEventHandler menu_event_handler;
    SetupHook setup;
};

// A backend's entry: builds an app of that backend (fw::gtk::create_app,
// fw::testing::create_app) from a context that Builder::build has checked.
using CreateApp = std::function<Result<AppHandle>(AppSpec, Context)>;

class Builder {
public:
    explicit Builder(std::vector<std::string> args) { m_spec.args = std::move(args); }

    Builder& single_instance(SecondInstanceHandler h)
    {
        m_spec.facilities.push_back("single-instance");
        m_spec.single_instance = std::move(h);
        return *this;
    }
    Builder& log(std::size_t max_file_bytes = 2'000'000)
    {
        m_spec.facilities.push_back("log");
        m_spec.log = true;
        m_spec.log_max_bytes = max_file_bytes;
        return *this;
    }
    Builder& facility(std::string name)
    {
        m_spec.facilities.push_back(std::move(name));
        return *this;
    }
    Builder& window_state(std::string file_name)
    {
        m_spec.facilities.push_back("window-state");
        m_spec.window_state_file = std::move(file_name);
        return *this;
    }
    template <class T> Builder& manage(std::shared_ptr<T> value)
    {
        m_spec.managed.emplace_back(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler h)
    {
        m_spec.invoke_handler = std::move(h);
        return *this;
    }
    Builder& on_menu_event(MenuEventHandler h)
    {
        m_spec.menu_event_handler = std::move(h);
        return *this;
    }
    Builder& setup(SetupHook h)
    {
        m_spec.setup = std::move(h);
        return *this;
    }

    // Builds the app with the given backend, from a complete context: an identifier of the
    // reverse-DNS form ("org.example.App") and an access table.
    Result<AppHandle> build(const CreateApp& backend, Context context) &&;
    AppSpec& spec() { return m_spec; }

private:
    AppSpec m_spec;
};

// Runs the event loop; calls the setup hook first. Does not return: the process ends
// from inside the loop (a failed setup: "Failed to setup app: {}" and exit status 1).
[[noreturn]] void run(const AppHandle&, RunEventHandler);

// ---- for the backends -----------------------------------------------------------------

// Calls the setup hook (main thread): its outcome, and what it throws as its failure.
Result<void> call_setup(const SetupHook&, const AppHandle&);
// The line a failed setup leaves, in the log and on stderr, before the process ends with 1.
void report_failed_setup(const Error&);
// Runs one task of the main thread's queue: what it throws is logged, and the queue goes on.
void run_queued_task(const std::function<void()>&);

} // namespace fw
