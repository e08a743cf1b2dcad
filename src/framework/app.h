// The desktop application framework: app, windows, webviews, page bridge, events,
// managed state and facilities. Nothing from GTK here; a backend (gtk/ or testing/)
// implements the abstract classes, and main picks one by handing its create_app to
// Builder::build.
//
// Threads: the main thread runs the event loop. Handles (App, Window, Webview, Menu...)
// may be used from any thread: off the main thread a call is carried out on the main
// thread (getters wait for the answer; never call a getter from a thread the main
// thread is waiting on).
#pragma once

#include "framework/clock.h"
#include "framework/context.h"
#include "framework/result.h"
#include "url/url.h"

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace fw {

class App;
class Window;
class Webview;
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

class Window {
public:
    virtual ~Window() = default;
    const std::string& label() const { return m_label; }

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> close() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<Theme> theme() = 0;
    virtual Result<void> set_background_color(Rgba) = 0;
    // Replaces the window's event handler (main thread).
    virtual void on_window_event(std::function<void(const WindowEvent&)>) = 0;
    virtual std::vector<std::shared_ptr<Webview>> webviews() = 0;

protected:
    explicit Window(std::string label)
        : m_label(std::move(label))
    { }

private:
    std::string m_label;
};

// ---- webviews -----------------------------------------------------------------------

enum class PageLoadEvent { Started, Finished };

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

struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind;
    url::Url url;
    // Requested: the proposed destination; the hook may replace it.
    std::filesystem::path* destination = nullptr;
    // Finished: where the file went, and whether it succeeded.
    std::optional<std::filesystem::path> path;
    bool success = false;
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
    // Hooks, all on the main thread.
    std::function<bool(const url::Url&)> on_navigation;
    std::function<bool(const url::Url&, const NewWindowFeatures&)> on_new_window; // true = allow
    // Given the webview whose page asks.
    std::function<PermissionResponse(Webview&, PermissionKind)> on_permission;
    std::function<bool(Webview&, DownloadEvent&)> on_download;
    std::function<void(Webview&, PageLoadEvent, const url::Url&)> on_page_load;
};

class Webview {
public:
    virtual ~Webview() = default;
    const std::string& label() const { return m_label; }
    virtual std::string window_label() const = 0;

    virtual Result<url::Url> url() = 0;
    virtual Result<void> navigate(const url::Url&) = 0;
    virtual Result<void> eval(std::string script) = 0;
    virtual Result<void> set_position(LogicalPosition) = 0;
    virtual Result<void> set_size(LogicalSize) = 0;

protected:
    explicit Webview(std::string label)
        : m_label(std::move(label))
    { }

private:
    std::string m_label;
};

// The URL under which a local page is served: app://localhost/<path>.
url::Url local_url(std::string_view path_and_query);
bool is_local_url(const url::Url&);

// ---- page commands ------------------------------------------------------------------

// Settles the page's promise once; thread-safe; further calls are ignored.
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
    // Ends the process from the event loop with this status.
    virtual void exit(int code) = 0;
    // Replaces the running executable's process with a new start of it.
    virtual void restart() = 0;
    // Runs the event loop; calls the setup hook first. Does not return (see fw::run).
    [[noreturn]] virtual void run(RunEventHandler) = 0;

    virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig&) = 0;
    virtual Result<std::shared_ptr<Webview>> add_webview(
        const std::shared_ptr<Window>&, WebviewConfig, LogicalPosition, LogicalSize)
        = 0;
    virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
    virtual std::shared_ptr<Webview> get_webview(const std::string& label) = 0;

    // Application-wide events (e.g. "deep-link://new-url"); handlers on the main thread.
    virtual void listen(const std::string& event, std::function<void(const std::string& payload)>) = 0;
    virtual void emit(const std::string& event, const std::string& payload) = 0;

    virtual Paths& path() = 0;
    virtual Clock& clock() = 0;
    virtual const Context& context() const = 0;
    AccessTable& access() { return *context().access; }
    const std::vector<std::string>& args() const { return m_args; }

    // A plain thread of its own, never joined (the testing backend tracks it).
    virtual void spawn_thread(std::function<void()>) = 0;

    // Managed state, one value per type. Thread-safe.
    template <class T> void manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_state_lock);
        m_state.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
    template <class T> std::shared_ptr<T> try_state()
    {
        std::lock_guard lock(m_state_lock);
        auto it = m_state.find(std::type_index(typeid(T)));
        return it == m_state.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Facilities (opener, deep link, menus, tray, dialog, updater, login item,
    // notifications, ...): each an interface in its own header, provided by the backend
    // at build time. nullptr when not registered. Thread-safe.
    template <class F> std::shared_ptr<F> facility()
    {
        std::lock_guard lock(m_state_lock);
        auto it = m_facilities.find(std::type_index(typeid(F)));
        return it == m_facilities.end() ? nullptr : std::static_pointer_cast<F>(it->second);
    }
    template <class F> void provide(std::shared_ptr<F> f)
    {
        std::lock_guard lock(m_state_lock);
        m_facilities[std::type_index(typeid(F))] = std::shared_ptr<void>(std::move(f));
    }

protected:
    std::vector<std::string> m_args;

    // For backends: managed state collected by the Builder (AppSpec::managed), keyed by type.
    void manage_erased(std::type_index type, std::shared_ptr<void> value)
    {
        std::lock_guard lock(m_state_lock);
        m_state.emplace(type, std::move(value));
    }

private:
    std::mutex m_state_lock;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::map<std::type_index, std::shared_ptr<void>> m_facilities;
};

// ---- building -----------------------------------------------------------------------

using SetupHook = std::function<Result<void>(const AppHandle&)>;
using SecondInstanceHandler
    = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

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
// fw::testing::create_app).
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

    // Builds the app with the given backend.
    Result<AppHandle> build(const CreateApp& backend, Context context) &&;
    AppSpec& spec() { return m_spec; }

private:
    AppSpec m_spec;
};

// Runs the event loop; calls the setup hook first. Does not return: the process ends
// from inside the loop (a failed setup: "Failed to setup app: {}" and exit status 1).
[[noreturn]] void run(const AppHandle&, RunEventHandler);

} // namespace fw
