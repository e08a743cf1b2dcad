// The GTK backend against the framework's contract, in a real window under Xvfb: a
// hidden window with one webview on a local page, window calls from a worker thread,
// the page bridge with the access table, the hooks, a download, a later start of the
// program. The page reports what it saw through the bridge itself.
//
// Exit status 0 when every check passed; each failure is printed.
#include "framework/app.h"
#include "framework/gtk/create_app.h"
#include "framework/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::mutex g_lock;
int g_failures = 0;

void check(bool ok, const std::string& what)
{
    std::lock_guard lock(g_lock);
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

constexpr const char* INDEX_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<script src="/page.js"></script></head><body>ä</body></html>)";

// Runs in the page: probes the bridge as the page's own code would, then reports.
constexpr const char* PAGE_JS = R"JS(
(async () => {
  const r = {};
  const b = window.__SHELL_BRIDGE__;
  r.type = typeof b;
  r.enumerable = Object.keys(window).includes('__SHELL_BRIDGE__');
  r.frozen = Object.isFrozen(b);
  try { window.__SHELL_BRIDGE__ = 1; } catch (e) {}
  r.still = window.__SHELL_BRIDGE__ === b;
  r.handlers = !!(window.webkit && window.webkit.messageHandlers && Object.keys(window.webkit.messageHandlers).length);
  r.echo = await b.invoke('echo', { a: 1, s: 'x"</script>' });
  r.later = await b.invoke('later', {});
  try { await b.invoke('nope', {}); r.nope = 'resolved'; } catch (e) { r.nope = e; }
  try { await b.invoke('missing', {}); r.missing = 'resolved'; } catch (e) { r.missing = e; }
  try { await b.invoke('echo', 5); r.badargs = 'resolved'; } catch (e) { r.badargs = String(e); }
  r.text = document.body.textContent;
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true });
    r.mic = 'granted'; s.getTracks().forEach(t => t.stop());
  } catch (e) { r.mic = e.name; }
  await b.invoke('report', r);
})();
)JS";

class TestAssets final : public fw::AssetProvider {
public:
    std::optional<std::string> get(std::string_view path) const override
    {
        if (path == "/index.html")
            return std::string(INDEX_HTML);
        if (path == "/page.js")
            return std::string(PAGE_JS);
        if (path == "/second.html")
            return std::string("<!doctype html><p>second</p>");
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string_view>> iter() const override { return {}; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return { "'sha256-test'" }; }
};

fw::Context make_context()
{
    fw::Context c;
    c.config.product_name = "Contract";
    c.config.identifier = "org.example.fwcontract";
    c.config.csp = { { "default-src", "'self'" }, { "script-src", "'self'" } };
    c.assets = std::make_unique<TestAssets>();
    fw::Manifest app { "__app-acl__",
        { { "allow-echo", { "echo" }, {} }, { "allow-later", { "later" }, {} },
            { "allow-missing", { "missing" }, {} }, { "allow-report", { "report" }, {} } } };
    fw::Capability cap;
    cap.identifier = "test";
    cap.local = true;
    cap.webviews = { "content" };
    cap.permissions = { "allow-echo", "allow-later", "allow-missing", "allow-report" };
    c.access = std::make_unique<fw::AccessTable>(
        std::vector<fw::Manifest> { app }, std::vector<fw::Capability> { cap });
    return c;
}

struct Observed {
    std::mutex lock;
    std::vector<std::string> finished_loads;
    std::vector<std::string> navigations;
    std::vector<std::string> permissions;
    std::promise<fw::Json> report;
    std::promise<std::pair<std::vector<std::string>, std::string>> second;
    std::promise<std::pair<std::string, bool>> download_done;
    std::string download_requested;
    std::promise<void> first_load;
    bool first_load_set = false;
    int close_requests = 0;
    bool destroyed = false;
};

Observed g_seen;

std::filesystem::path g_tmp;

void drive(fw::AppHandle app, std::shared_ptr<fw::Window> window, std::shared_ptr<fw::Webview> webview)
{
    check(!app->on_main_thread(), "a worker is not the main thread");
    if (g_seen.first_load.get_future().wait_for(20s) != std::future_status::ready) {
        check(false, "the first page finished loading");
        app->exit(1);
        return;
    }

    // Window calls from a worker are carried out on the main thread.
    auto visible = window->is_visible();
    check(visible.ok() && !visible.value(), "a window built with visible=false starts hidden");
    check(window->show().ok(), "show");
    visible = window->is_visible();
    check(visible.ok() && visible.value(), "visible after show");
    auto scale = window->scale_factor();
    check(scale.ok() && scale.value() == 1.0, "scale factor 1 under Xvfb");
    std::this_thread::sleep_for(300ms);
    auto size = window->inner_size();
    check(size.ok() && size->width == 640 && size->height == 480,
        "inner size in physical pixels: "
            + (size.ok() ? std::to_string(size->width) + "x" + std::to_string(size->height)
                         : size.message()));
    check(window->theme().ok(), "theme can be read");
    check(window->set_background_color({ 12, 16, 24, 255 }).ok(), "background colour");
    check(window->set_focus().ok() && window->unminimize().ok(), "focus and unminimize");
    auto maximized = window->is_maximized();
    check(maximized.ok() && !maximized.value(), "not maximized");
    check(webview->set_size({ 320, 240 }).ok() && webview->set_position({ 10, 10 }).ok(),
        "webview size and position");
    check(window->webviews().size() == 1, "the window lists its webview");
    check(app->get_webview("content") == webview && app->get_window("main") == window, "lookup by label");

    auto u = webview->url();
    check(u.ok() && u->href() == "app://localhost/index.html",
        "url() of the local page: " + (u.ok() ? u->href() : u.message()));

    // The page's report arrives through the bridge.
    auto report_future = g_seen.report.get_future();
    if (report_future.wait_for(20s) != std::future_status::ready) {
        check(false, "the page reported back");
    } else {
        auto r = report_future.get();
        check(r["type"] == "object", "the page sees window.__SHELL_BRIDGE__");
        check(r["enumerable"] == false && r["frozen"] == true && r["still"] == true,
            "the bridge global is hidden, frozen and read-only");
        check(r["handlers"] == false, "the page's world has no message handler");
        check(r["echo"] == fw::Json({ { "a", 1 }, { "s", "x\"</script>" } }),
            "a command's answer travels as JSON: " + r["echo"].dump());
        check(r["later"] == "from a thread", "a resolver settles from another thread");
        check(r["nope"] == "Command nope not allowed by ACL",
            "the access table refuses first: " + r["nope"].dump());
        check(r["missing"] == "command missing not found",
            "a command no handler takes: " + r["missing"].dump());
        check(r["badargs"].is_string() && r["badargs"].get<std::string>().find("object") != std::string::npos,
            "args that are not an object are refused: " + r["badargs"].dump());
        check(r["text"] == "ä", "local pages are UTF-8");
        check(r["mic"] == "granted", "the microphone goes through the permission hook: " + r["mic"].dump());
    }
    {
        std::lock_guard lock(g_seen.lock);
        check(std::find(g_seen.permissions.begin(), g_seen.permissions.end(), "Microphone")
                != g_seen.permissions.end(),
            "the permission hook saw Microphone");
    }

    // eval from a worker waits and reports a thrown error.
    auto thrown = webview->eval("throw new Error('boom')");
    check(!thrown.ok(), "a thrown error comes back from eval");
    check(webview->eval("document.title = 'evaluated'").ok(), "eval of a good script");

    // The navigation hook can cancel.
    auto blocked = fw::local_url("second.html?block=1");
    check(webview->navigate(blocked).ok(), "navigate");
    std::this_thread::sleep_for(800ms);
    u = webview->url();
    check(u.ok() && u->href() == "app://localhost/index.html", "a cancelled navigation leaves the page");

    // Lookup fallback "second" -> "second.html".
    check(webview->navigate(fw::local_url("second")).ok(), "navigate to a page without extension");
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(g_seen.lock);
        if (!g_seen.finished_loads.empty() && g_seen.finished_loads.back() == "app://localhost/second")
            break;
    }
    {
        std::lock_guard lock(g_seen.lock);
        check(!g_seen.finished_loads.empty() && g_seen.finished_loads.back() == "app://localhost/second",
            "the page-load hook reports the finished URL");
    }

    // A response the view cannot show becomes a download (WebKit downloads nothing from
    // a custom scheme, so this one is a data: URL).
    auto done = g_seen.download_done.get_future();
    check(webview->navigate(url::Url::parse("data:application/octet-stream;base64,MDEyMzQ1Njc4OQ==").value())
              .ok(),
        "navigate to a file");
    if (done.wait_for(15s) != std::future_status::ready) {
        check(false, "the download finished");
    } else {
        auto [path, ok] = done.get();
        std::ifstream in(path);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        check(ok && content == "0123456789", "the download went where the hook said: " + path);
        std::lock_guard lock(g_seen.lock);
        check(!g_seen.download_requested.empty() && g_seen.download_requested.front() != '/',
            "the proposed destination is a bare name: " + g_seen.download_requested);
    }

    // A later start hands its arguments over and ends with status 0.
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "contract", "--second", "x y", nullptr);
        _exit(127);
    }
    int status = -1;
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a later start exits 0");
    auto second = g_seen.second.get_future();
    if (second.wait_for(5s) == std::future_status::ready) {
        auto [args, cwd] = second.get();
        check(
            args.size() == 3 && args[1] == "--second" && args[2] == "x y", "the later start's argv arrives");
        check(!cwd.empty(), "with its working directory");
    } else {
        check(false, "the later start reached the running instance");
    }

    // Close: the first request is kept open, the second destroys and ends the app.
    check(window->close().ok(), "close");
    std::this_thread::sleep_for(300ms);
    visible = window->is_visible();
    check(visible.ok() && visible.value(), "prevent_close keeps the window");
    {
        std::lock_guard lock(g_seen.lock);
        if (g_failures) {
            std::printf("%d failure(s)\n", g_failures);
            std::fflush(stdout);
            app->exit(1);
            return;
        }
    }
    check(window->close().ok(), "close again");
    // The app ends by itself with its last window (status 0); the run event handler checks.
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    g_tmp = std::filesystem::temp_directory_path() / ("fwcontract-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_tmp);

    fw::Builder builder(args);
    builder.single_instance([](const fw::AppHandle&, std::vector<std::string> a, std::string cwd) {
        g_seen.second.set_value({ std::move(a), std::move(cwd) });
    });
    builder.invoke_handler([](const fw::AppHandle& app, const fw::Invoke& invoke) {
        if (invoke.command == "echo") {
            invoke.resolver->resolve(invoke.args);
            return true;
        }
        if (invoke.command == "later") {
            app->spawn_thread([r = invoke.resolver] {
                std::this_thread::sleep_for(50ms);
                r->resolve("from a thread");
                r->resolve("twice");
            });
            return true;
        }
        if (invoke.command == "report") {
            g_seen.report.set_value(invoke.args);
            invoke.resolver->resolve(nullptr);
            return true;
        }
        return false;
    });
    builder.setup([](const fw::AppHandle& app) -> fw::Result<void> {
        check(app->on_main_thread(), "setup runs on the main thread");
        fw::WindowConfig wc;
        wc.label = "main";
        wc.title = "Contract";
        wc.inner_size = { 640, 480 };
        wc.min_inner_size = fw::LogicalSize { 300, 200 };
        wc.visible = false;
        auto window = app->create_window(wc);
        if (!window)
            return window.error();
        check(!app->create_window(wc).ok(), "a second window with the same label is refused");
        (*window)->on_window_event([](const fw::WindowEvent& e) {
            if (e.kind == fw::WindowEvent::Kind::CloseRequested) {
                std::lock_guard lock(g_seen.lock);
                if (g_seen.close_requests++ == 0)
                    e.prevent_close();
            }
            if (e.kind == fw::WindowEvent::Kind::Destroyed) {
                std::lock_guard lock(g_seen.lock);
                g_seen.destroyed = true;
            }
        });
        fw::WebviewConfig vc;
        vc.label = "content";
        vc.url = fw::WebviewUrl::app("index.html");
        vc.on_navigation = [](const url::Url& u) {
            std::lock_guard lock(g_seen.lock);
            g_seen.navigations.push_back(u.href());
            return u.query().value_or("") != "block=1";
        };
        vc.on_permission = [](fw::PermissionKind kind) {
            std::lock_guard lock(g_seen.lock);
            g_seen.permissions.emplace_back(fw::permission_kind_name(kind));
            return kind == fw::PermissionKind::Microphone ? fw::PermissionResponse::Allow
                                                          : fw::PermissionResponse::Deny;
        };
        vc.on_download = [](fw::Webview&, fw::DownloadEvent& e) {
            if (e.kind == fw::DownloadEvent::Kind::Requested) {
                std::lock_guard lock(g_seen.lock);
                g_seen.download_requested = e.destination->string();
                *e.destination = g_tmp / "saved.bin";
            } else {
                g_seen.download_done.set_value({ e.path ? e.path->string() : "", e.success });
            }
            return true;
        };
        vc.on_page_load = [](fw::Webview&, fw::PageLoadEvent kind, const url::Url& u) {
            if (kind != fw::PageLoadEvent::Finished)
                return;
            std::lock_guard lock(g_seen.lock);
            g_seen.finished_loads.push_back(u.href());
            if (!g_seen.first_load_set) {
                g_seen.first_load_set = true;
                g_seen.first_load.set_value();
            }
        };
        auto webview = app->add_webview(*window, std::move(vc), { 0, 0 }, { 640, 480 });
        if (!webview)
            return webview.error();
        app->spawn_thread([app, w = *window, v = *webview] { drive(app, w, v); });
        return {};
    });
    auto app = std::move(builder).build(fw::gtk::create_app, make_context());
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.message().c_str());
        return 1;
    }
    fw::run(app.value(), [](const fw::AppHandle&, const fw::RunEvent& e) {
        if (e.kind == fw::RunEvent::Kind::Exit) {
            std::lock_guard lock(g_seen.lock);
            bool closed = g_seen.destroyed && g_seen.close_requests == 2;
            std::printf("%s the app ends with its last window\n", closed ? "ok  " : "FAIL");
            std::error_code ec;
            std::filesystem::remove_all(g_tmp, ec);
            if (!closed || g_failures)
                std::_Exit(1);
        }
    });
}
