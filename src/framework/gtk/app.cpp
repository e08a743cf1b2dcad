// The application on GTK: GtkApplication with its command line handled by us, so that a
// later start of the program reaches the running one; the event loop; windows and
// webviews by label; application events; XDG paths.
#include "framework/gtk/create_app.h"
#include "framework/gtk/executable.h"
#include "framework/gtk/gtk_private.h"
#include "framework/gtk/menu_impl.h"
#include "framework/runtime.h"
#include "text/text.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fw::gtk {

namespace {

class XdgPaths final : public Paths {
public:
    explicit XdgPaths(std::string identifier)
        : m_id(std::move(identifier))
    { }
    Result<std::filesystem::path> app_config_dir() override { return named(g_get_user_config_dir()); }
    Result<std::filesystem::path> app_data_dir() override { return named(g_get_user_data_dir()); }
    Result<std::filesystem::path> app_log_dir() override
    {
        // GLib falls back to ~/.local/state when XDG_STATE_HOME is unset.
        return named(g_get_user_state_dir());
    }
    Result<std::filesystem::path> download_dir() override
    {
        if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
            return std::filesystem::path(dir);
        const char* home = g_get_home_dir();
        if (!home || !*home)
            return fail("no home directory");
        return std::filesystem::path(home) / "Downloads";
    }

private:
    Result<std::filesystem::path> named(const char* base)
    {
        if (m_id.empty())
            return fail("the app has no identifier");
        if (!base || !*base)
            return fail("no base directory");
        return std::filesystem::path(base) / m_id;
    }
    std::string m_id;
};

struct Task {
    std::function<void()> fn;
};

gboolean run_task(gpointer data)
{
    run_queued_task(static_cast<Task*>(data)->fn);
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data)
{
    delete static_cast<Task*>(data);
}

// The app while it lives, for the GLib callbacks that get no user data of ours.
GtkApp* g_app = nullptr;

// How long a restart waits for the engine's helpers to end once killed: they go at once
// unless a disk holds them.
constexpr std::chrono::milliseconds CHILDREN_BOUND { 1000 };

} // namespace

std::string random_token(std::size_t bytes)
{
    std::vector<uint8_t> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        auto n = getrandom(raw.data() + got, bytes - got, 0);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    if (got < bytes) {
        // getrandom is always there on the kernels we run on; GLib's generator is the
        // last resort and still far from guessable by a page.
        for (std::size_t i = got; i < bytes; ++i)
            raw[i] = uint8_t(g_random_int_range(0, 256));
    }
    return text::hex_encode(raw);
}

GtkApp::GtkApp(AppSpec spec, Context context)
    : App(spec, std::move(context))
    , m_spec(std::move(spec))
    , m_main_thread(std::this_thread::get_id())
{
    const auto& config = this->context().config;
    m_paths = std::make_unique<XdgPaths>(config.identifier);

    // Opening: links the desktop hands over D-Bus (the entry is D-Bus activatable).
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
    if (!m_spec.single_instance)
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    // The identifier has the form GApplication wants: Builder::build checked it.
    m_gapp = GObjectPtr<GtkApplication>(gtk_application_new(config.identifier.c_str(), flags));
    if (!config.product_name.empty())
        g_set_application_name(config.product_name.c_str());
    g_app = this;
}

GtkApp::~GtkApp()
{
    if (g_app == this)
        g_app = nullptr;
}

bool GtkApp::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

Result<void> GtkApp::run_on_main_thread(std::function<void()> fn)
{
    if (m_loop_state.load() == LoopState::Ended)
        return fail("the event loop has ended");
    // Always queued, even on the main thread: the caller never runs it re-entrantly.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task { std::move(fn) }, free_task);
    return {};
}

void GtkApp::spawn_thread_impl(std::function<void()> fn)
{
    std::thread(std::move(fn)).detach();
}

Clock& GtkApp::clock()
{
    return system_clock();
}

Paths& GtkApp::path()
{
    return *m_paths;
}

GDBusConnection* GtkApp::dbus() const
{
    return g_application_get_dbus_connection(G_APPLICATION(m_gapp.get()));
}

WebKitWebContext* GtkApp::web_context()
{
    if (m_web_context)
        return m_web_context.get();
    // One context (one network process, one cache, one cookie store) for every webview.
    auto data = m_paths->app_data_dir();
    std::string base_data = data ? (data.value() / "webkit").string() : std::string();
    std::string base_cache = data
        ? (std::filesystem::path(g_get_user_cache_dir()) / context().config.identifier / "webkit").string()
        : std::string();
    GObjectPtr<WebKitWebsiteDataManager> manager(data
            ? webkit_website_data_manager_new(
                "base-data-directory", base_data.c_str(), "base-cache-directory", base_cache.c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral());
    m_web_context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
    WebKitWebContext* context = m_web_context.get();
    if (data) {
        std::error_code ec;
        std::filesystem::create_directories(base_data, ec);
        auto cookies = (std::filesystem::path(base_data) / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
            cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }

    register_local_scheme(*this, context);
    g_signal_connect(context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
            if (auto* view = webkit_download_get_web_view(download)) {
                if (auto* webview = GtkWebviewImpl::from_view(view)) {
                    webview->handle_download(download);
                    return;
                }
            }
        }),
        nullptr);
    return context;
}

Result<std::shared_ptr<Window>> GtkApp::create_window_impl(const WindowConfig& config)
{
    if (m_quitting)
        return fail("the app is quitting");
    auto window = make_on_main<GtkWindowImpl>(*this, config);
    for (auto& hook : m_window_hooks)
        hook(*window);
    window->created();
    if (config.visible)
        gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    return std::shared_ptr<Window>(window);
}

Result<std::shared_ptr<Webview>> GtkApp::add_webview_impl(
    Window& window, WebviewConfig config, LogicalPosition position, LogicalSize size)
{
    // This app makes only windows of its own kind.
    auto impl = static_cast<GtkWindowImpl&>(window).self();
    auto webview = make_on_main<GtkWebviewImpl>(*this, impl, std::move(config));
    if (auto attached = webview->attach(position, size); !attached)
        return attached.error();
    return std::shared_ptr<Webview>(webview);
}

void GtkApp::emit_run_event(RunEvent::Kind kind)
{
    // Never a reopen: here the desktop's Activate of the running app is a later start.
    dispatch_run_event(RunEvent { kind, false });
}

void GtkApp::second_start(std::vector<std::string> args, std::string cwd)
{
    for (auto& hook : m_second_instance_hooks)
        hook(args, cwd);
    dispatch_second_instance(std::move(args), std::move(cwd));
}

int GtkApp::on_command_line(GApplicationCommandLine* cmdline)
{
    const bool remote = g_application_command_line_get_is_remote(cmdline);
    if (!m_started) {
        start_once();
        if (!remote)
            return 0;
    }
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    second_start(std::move(args), cwd ? cwd : "");
    return 0;
}

std::vector<std::string> GtkApp::start_args()
{
    std::lock_guard lock(m_opened_lock);
    auto args = m_args;
    args.insert(args.end(), m_opened_at_start.begin(), m_opened_at_start.end());
    return args;
}

void GtkApp::ensure_started()
{
    start_once();
}

void GtkApp::start_once()
{
    if (m_started)
        return;
    m_started = true;
    // The app lives until it is told to quit, not until its last window goes.
    g_application_hold(G_APPLICATION(m_gapp.get()));
    if (m_lock)
        m_lock->listen(*this);
    for (auto& hook : m_started_hooks)
        hook();
    if (auto result = call_setup(m_spec.setup, shared()); !result) {
        report_failed_setup(result.error());
        m_quitting = true;
        m_exit_code = 1;
        g_application_quit(G_APPLICATION(m_gapp.get()));
        return;
    }
    emit_run_event(RunEvent::Kind::Ready);
}

void GtkApp::run_quit_hooks()
{
    auto hooks = std::move(m_quit_hooks);
    m_quit_hooks.clear();
    for (auto& h : hooks)
        h();
    // Quitting and restarting both come through here: what the hooks and the workers still
    // write reaches the disk before the process ends or is replaced.
    finish_state_writes();
}

void GtkApp::exit_impl(int code)
{
    if (!on_main_thread() || m_loop_state.load() != LoopState::Running) {
        if (m_loop_state.load() == LoopState::Running) {
            if (run_on_main_thread([weak = weak_from_this(), code] {
                    if (auto self = weak.lock())
                        self->exit(code);
                }))
                return;
        }
        finish_state_writes();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    if (m_quitting)
        return;
    m_quitting = true;
    m_exit_code = code;
    g_application_quit(G_APPLICATION(m_gapp.get()));
}

void GtkApp::restart(std::vector<std::string> args)
{
    if (!on_main_thread()) {
        log::log_if_failed(LOG_TARGET,
            run_on_main_thread([weak = weak_from_this(), args = std::move(args)]() mutable {
                if (auto self = weak.lock())
                    self->restart(std::move(args));
            }),
            "restart refused");
        return;
    }
    run_quit_hooks();
    // A new start with the caller's arguments alone: the first start's links were opened
    // already, and "--gapplication-service" would wait for a D-Bus call that never comes
    // and then end.
    std::string program = this->program();
    // After an update the path names the new file while /proc/self/exe still reaches the
    // old, unlinked one: start whatever is at the path now.
    auto path = executable_path(ReplacedExecutable::UsePath);
    std::string exe = path ? *path : std::string("/proc/self/exe");
    if (::access(exe.c_str(), X_OK) != 0) {
        // Checked before anything of this process is ended: it goes on as it was.
        log::error(LOG_TARGET, "restart failed: {}: {}", log::escaped(exe), g_strerror(errno));
        return;
    }
    if (program.empty())
        program = exe;
    std::vector<char*> argv { program.data() };
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program started again chooses its drawing afresh, as on its first start.
    auto env = users_environment();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    m_lock.reset();
    // Nothing of this process goes on into the new one: the engine's helpers would be left
    // as zombies, and what the libraries opened without close-on-exec would stay open.
    end_child_processes(CHILDREN_BOUND);
    close_on_exec_from(3);
    execve(exe.c_str(), argv.data(), envp.data());
    log::error(LOG_TARGET, "restart failed: {}", g_strerror(errno));
}

void GtkApp::finish(int code)
{
    m_loop_state = LoopState::Ended;
    if (m_started) {
        emit_run_event(RunEvent::Kind::Exit);
        run_quit_hooks();
    }
    m_lock.reset();
    std::fflush(nullptr);
    // Worker threads may still hold the app; leave without running static destructors
    // under them. Every log line is already written (the logger flushes each line).
    std::_Exit(code);
}

void GtkApp::run(RunEventHandler handler)
{
    keep_run_handler(std::move(handler));
    auto* gapp = G_APPLICATION(m_gapp.get());

    g_signal_connect(gapp, "command-line",
        G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmdline, gpointer self) -> int {
            return static_cast<GtkApp*>(self)->on_command_line(cmdline);
        }),
        this);
    g_signal_connect(gapp, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        // The desktop started us over D-Bus to show the app: that is our start.
        if (!self->m_started) {
            self->start_once();
            return;
        }
        if (self->m_quitting)
            return;
        // The desktop's menu (and gtk-launch) asks a running D-Bus activatable app for its
        // window this way, where it would otherwise start the program again: the same
        // request as a later start without arguments, whatever the window looks like now.
        self->second_start({ self->program() }, "");
    }),
        this);

    // Links the desktop opens with us (D-Bus "Open"). When that call is what started us,
    // they are the links of our own start, as if they had been on our command line;
    // otherwise they reach the running app as a later start with those arguments.
    g_signal_connect(gapp, "open",
        G_CALLBACK(+[](GApplication*, GFile** files, int n, const char*, gpointer data) {
            auto* self = static_cast<GtkApp*>(data);
            std::vector<std::string> uris;
            for (int i = 0; i < n; ++i) {
                g_autofree char* uri = g_file_get_uri(files[i]);
                uris.emplace_back(uri ? uri : "");
            }
            if (!self->m_started) {
                {
                    std::lock_guard lock(self->m_opened_lock);
                    self->m_opened_at_start = std::move(uris);
                }
                self->start_once();
                return;
            }
            if (self->m_quitting)
                return;
            std::vector<std::string> args { self->program() };
            args.insert(args.end(), uris.begin(), uris.end());
            self->second_start(std::move(args), "");
        }),
        this);

    if (m_spec.single_instance) {
        GErrorPtr error;
        if (!g_application_register(gapp, nullptr, error.out()))
            log::warn(LOG_TARGET, "could not register the application: {}", message_of(error));
        if (!g_application_get_is_remote(gapp) && !dbus()) {
            // No session bus: GApplication is silently non-unique. Keep one instance
            // with a lock of our own.
            bool forwarded = false;
            m_lock = SingleInstanceLock::acquire(context().config.identifier, m_args, forwarded);
            if (forwarded) {
                std::fflush(nullptr);
                std::_Exit(0);
            }
        }
    }

    // Started by the bus ("--gapplication-service") for a D-Bus call: GLib then emits no
    // command line, and the call itself starts us: "activate" and "open" start the app
    // (an "Open" with its links as our start links), an action first makes sure of it
    // (ensure_started).

    std::vector<char*> argv;
    for (auto& a : m_args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_loop_state = LoopState::Running;
    int status = g_application_run(gapp, int(argv.size() - 1), argv.data());
    finish(m_started ? m_exit_code : status);
}

// Notifications (notifications.cpp): the centre and the plain library.
Result<void> install_notifications(GtkApp&);

} // namespace fw::gtk

namespace fw::gtk {

Result<AppHandle> create_app(AppSpec spec, Context context)
{
    choose_renderer();
    auto app = std::make_shared<GtkApp>(std::move(spec), std::move(context));
    // Menus, the tray and notifications are part of every app, not facilities one registers.
    for (auto install : { install_menus, install_tray, install_notifications })
        log::log_if_failed(LOG_TARGET, install(*app), "a part of the app is missing");
    const auto& names = app->spec().facilities;
    for (const auto& name : names) {
        const FacilityEntry* entry = nullptr;
        for (const auto& e : facility_table()) {
            if (e.name == name)
                entry = &e;
        }
        if (!entry) {
            // Single instance is part of the app itself.
            if (name != "single-instance")
                log::warn(LOG_TARGET, "facility \"{}\" is not available on this platform", name);
            continue;
        }
        if (auto installed = entry->install(*app, app->spec()); !installed)
            return fail(fmt::format("facility {}: {}", name, installed.message()));
    }
    return AppHandle(app);
}

} // namespace fw::gtk
