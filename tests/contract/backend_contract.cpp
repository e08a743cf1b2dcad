// One contract, both backends: the body below runs, unchanged, over the GTK backend (a
// real window and webview under Xvfb, tests/gtk/with-display) and over the in-memory
// backend that the unit tests use, the way a typed test runs one body over several
// implementations. Each backend brings only what stands outside the app: the page, the
// web engine and the desktop (GtkSide, TestingSide).
//
//     backend_contract gtk | testing
//
// What both must agree on: the setup hook and worker threads, window and webview calls
// and lookups by label, the page bridge (dispatch, the access table's refusals, argument
// shape, answers from other threads), navigation decisions, the permission hook, a later
// start of the program and the window-state file (an earlier run's size restored, the
// desktop's change written back), a setup hook or a queued task that throws, a handler of
// any event that throws (window, run, second start, notification response, app event, page
// command: logged, and the app goes on), no document before the first commit, and the app
// ending with its last window. A few checks only the real engine can answer (the bridge
// global as the page sees it, UTF-8 pages, downloads, failed loads) run on GTK only.
//
// Exit status 0 when every check passed; each failure is printed.
#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/gtk/create_app.h"
#include "framework/log.h"
#include "framework/notifications.h"
#include "framework/testing/notifications_fake.h"
#include "framework/testing/testing.h"
#include "support/checks.h"
#include "support/contract.h"
#include "support/files.h"
#include "support/time_factor.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using fw::Json;

namespace {

using tovra::testing::check;
using tovra::testing::eventually;
using tovra::testing::failures;
using tovra::testing::logged_errors;
using tovra::testing::on_main;
using tovra::testing::scaled;
using tovra::testing::settle;

const std::chrono::milliseconds ANSWER_WAIT = tovra::testing::answer_wait();

// ---- what the contract's app sees (filled by its hooks, read by the body) ------------

struct Observed : tovra::testing::Observations {
    std::vector<std::string> finished_loads;
    std::vector<std::string> navigations;
    // Who asked for each navigation, in order: "<href> <from> <gesture or -> <target>".
    std::vector<std::pair<std::string, fw::PageRequest>> asked;
    std::vector<std::string> permissions;
    std::map<int64_t, Json> answers; // "answer" calls from the page, by number
    std::optional<Json> report; // the GTK page's own probes
    std::vector<std::pair<std::vector<std::string>, std::string>> seconds; // later starts
    std::vector<std::string> run_events;
    std::vector<std::string> responses; // notification clicks, by id
    std::optional<std::pair<std::string, bool>> download_done;
    std::optional<std::pair<std::optional<std::string>, bool>> download_failed;
    std::string download_requested;
    int close_requests = 0;
    bool destroyed = false;
    int closing_requests = 0; // of the window "closing"
    std::vector<std::string> events; // "handler payload" as the listeners got them
    std::vector<std::pair<std::shared_ptr<fw::Resolver>, Json>> held; // "hold" calls and their n

    bool loaded(const std::string& href)
    {
        return std::find(finished_loads.begin(), finished_loads.end(), href) != finished_loads.end();
    }
};

Observed g_seen;
// What the app logs while a check that reads the log runs. One capture at a time: a capture
// takes the log from any other.
std::unique_ptr<fw::testing::LogCapture> g_log;
std::filesystem::path g_tmp;
std::filesystem::path g_state_file; // set by the setup

// The desktop applies a size when it gets to it: asks until the window has the size or
// the deadline passes, and gives the last answer.
fw::Result<fw::PhysicalSize> size_when_settled(fw::Window& window, fw::PhysicalSize expected)
{
    auto size = window.inner_size().wait(ANSWER_WAIT);
    eventually(
        [&] {
            size = window.inner_size().wait(ANSWER_WAIT);
            return size.ok() && size.value() == expected;
        },
        5s, 20ms);
    return size;
}

std::string describe(const fw::Result<fw::PhysicalSize>& size)
{
    return size.ok() ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.message();
}

struct Answer {
    bool ok = false;
    Json payload; // the value, or the error
};

// A handler's failure of either kind: a std::exception for "std", anything else otherwise.
[[noreturn]] void throw_as(const std::string& kind, const std::string& what)
{
    if (kind == "std")
        throw std::runtime_error(what + " thrown on purpose");
    throw 42;
}

// Both lines a handler that threw each kind leaves: "<subject> ended with an error: <what>
// thrown on purpose" and "<subject> ended with an error of unknown type".
bool logged_both(const fw::testing::LogCapture& log, const std::string& subject, const std::string& what)
{
    return logged_errors(log, subject + " ended with an error: " + what + " thrown on purpose") == 1
        && logged_errors(log, subject + " ended with an error of unknown type") == 1;
}

// ---- the outside world of each backend -----------------------------------------------

constexpr const char* INDEX_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<script src="/page.js" defer></script></head><body>ä</body></html>)";

// The GTK page's own probes: what only the page itself can see of the bridge.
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
  r.text = document.body.textContent;
  await b.invoke('report', r);
})();
)JS";

struct GtkSide {
    static constexpr const char* NAME = "gtk";

    static fw::Result<fw::AppHandle> build(fw::Builder builder, fw::Context context)
    {
        return std::move(builder).build(fw::gtk::create_app, std::move(context));
    }

    // The engine loads the page by itself.
    static bool finish_load(const fw::AppHandle&, fw::Webview&, const std::string& href)
    {
        return g_seen.wait_for([&] { return g_seen.loaded(href); });
    }

    // The page runs a script and reports its outcome through the bridge's "answer" command,
    // under the number this returns.
    static std::optional<int64_t> ask_page(fw::Webview& webview, const std::string& body)
    {
        static std::atomic<int64_t> next { 0 };
        const int64_t n = ++next;
        auto script = "(async () => { const b = window.__SHELL_BRIDGE__; let a;"
                      " try { a = { ok: true, value: await (async () => { "
            + body
            + " })() }; } catch (e) { a = { ok: false, error: typeof e === 'string' ? e : String(e && "
              "e.name) }; }"
              " await b.invoke('answer', { n: "
            + std::to_string(n) + ", answer: a }); })(); void 0;";
        if (!webview.eval(script).ok())
            return std::nullopt;
        return n;
    }

    static std::optional<Json> page_answer(fw::Webview& webview, const std::string& body)
    {
        auto n = ask_page(webview, body);
        if (!n || !g_seen.wait_for([&] { return g_seen.answers.contains(*n); }))
            return std::nullopt;
        std::lock_guard l(g_seen.lock);
        return g_seen.answers[*n];
    }

    static Answer page_call(
        const fw::AppHandle&, fw::Webview& webview, const std::string& command, const Json& args)
    {
        auto a = page_answer(webview,
            "return await b.invoke(" + Json(command).dump() + (args.is_null() ? "" : ", " + args.dump())
                + ");");
        if (!a)
            return { false, "the page gave no answer" };
        if ((*a)["ok"] == true)
            return { true, (*a)["value"] };
        return { false, (*a)["error"] };
    }

    static bool ask_microphone(const fw::AppHandle&, fw::Webview& webview)
    {
        auto a = page_answer(webview,
            "const s = await navigator.mediaDevices.getUserMedia({ audio: true });"
            " s.getTracks().forEach(t => t.stop()); return 'granted';");
        return a && (*a)["ok"] == true && (*a)["value"] == "granted";
    }

    // A new process of the program hands its arguments to the running one and ends.
    static bool second_start(const fw::AppHandle&, const std::string& arg)
    {
        pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", "contract", "--second", arg.c_str(), nullptr);
            _exit(127);
        }
        int status = -1;
        waitpid(child, &status, 0);
        check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a later start exits 0");
        return true;
    }

    // The desktop hands a click on a notification back to the app's click action, over the
    // session bus.
    static void notification_click(const fw::AppHandle&, const std::string& id)
    {
        auto command = fmt::format("gdbus call --session --dest org.example.fwcontract --object-path "
                                   "/org/example/fwcontract --method org.gtk.Actions.Activate "
                                   "notification-click \"[<'{}'>]\" '{{}}' >/dev/null",
            id);
        check(std::system(command.c_str()) == 0, "the desktop clicked notification " + id);
    }

    // The user resizes the window: another X client resizes it, as the desktop would (there
    // is no window manager under the test's display, so the request is carried out as is).
    static void desktop_resize(const fw::AppHandle&, fw::Window& window, int width, int height)
    {
        check(window.label() == "stored", "the desktop resizes the window with stored state");
        auto command = fmt::format(
            "xdotool search --name '^Contract stored$' windowsize %@ {} {} >/dev/null", width, height);
        check(std::system(command.c_str()) == 0, "xdotool resized the window");
    }

    // The page's own script navigates the top document.
    static void page_navigates(const fw::AppHandle&, fw::Webview& webview, const std::string& target)
    {
        check(webview.eval("location.href = " + Json(target).dump() + ";").ok(), "the page navigates");
    }

    // A frame of another origin (a data: URL's, whose origin is opaque) navigates itself or,
    // with `top`, the top document.
    static void frame_navigates(
        const fw::AppHandle&, fw::Webview& webview, const std::string& target, bool top)
    {
        // The frame's script comes from the app's pages, as the page's security policy wants.
        check(webview
                  .eval("(() => { const f = document.createElement('iframe');"
                        " const src = 'app://localhost/frame.js?"
                      + std::string(top ? "top" : "go") + "=' + encodeURIComponent(" + Json(target).dump()
                      + "); f.src = 'data:text/html,' + encodeURIComponent('<script src=\"' + src + "
                        "'\"></script>');"
                        " document.body.appendChild(f); })(); void 0;")
                  .ok(),
            "the page adds a frame");
    }

    // The user clicks in the page, whose click handler navigates.
    static void user_clicks(const fw::AppHandle&, fw::Webview& webview, const std::string& target)
    {
        check(webview
                  .eval("document.querySelectorAll('iframe').forEach((f) => f.remove());"
                        " document.documentElement.style.minHeight = '100%';"
                        " document.onclick = () => { location.href = "
                      + Json(target).dump() + "; }; void 0;")
                  .ok(),
            "the page listens for clicks");
        // The listener is there once a later script ran.
        check(webview.eval_checked("void 0").wait(ANSWER_WAIT).ok(), "the page ran its script");
        // Other windows of the contract may lie over it: raised first (there is no window manager).
        check(
            std::system("xdotool search --name '^Contract$' windowraise mousemove --window %1 100 100 click 1"
                        " >/dev/null")
                == 0,
            "xdotool clicked in the page");
    }

    static void extras(const fw::AppHandle& app, fw::Window&, fw::Webview& webview);
};

struct TestingSide {
    static constexpr const char* NAME = "testing";

    static fw::Result<fw::AppHandle> build(fw::Builder builder, fw::Context context)
    {
        auto app = std::move(builder).build(fw::testing::create_app, std::move(context));
        // The GTK backend brings its notification centre; here the test provides it.
        if (app)
            app.value()->provide<fw::NotificationCenter>(
                std::make_shared<fw::testing::NotificationCenterFake>(app.value()));
        return app;
    }

    static fw::testing::TestWebview& test_webview(fw::Webview& w)
    {
        return dynamic_cast<fw::testing::TestWebview&>(w);
    }

    // There is no engine: the page the webview went to last (or its first) loads now.
    static bool finish_load(const fw::AppHandle& app, fw::Webview& webview, const std::string& href)
    {
        on_main(app, [&] {
            auto& w = test_webview(webview);
            auto went = w.navigations();
            w.load(went.empty() ? w.initial_url() : went.back());
            return true;
        });
        return g_seen.wait_for([&] { return g_seen.loaded(href); }, 1s);
    }

    static Answer page_call(
        const fw::AppHandle& app, fw::Webview& webview, const std::string& command, const Json& args)
    {
        auto resolver = on_main(
            app, [&] { return fw::testing::TestApp::from(app)->invoke(webview.label(), command, args); });
        if (!resolver->wait(scaled(20s)))
            return { false, "the page gave no answer" };
        if (auto v = resolver->resolved())
            return { true, *v };
        return { false, *resolver->rejected() };
    }

    static bool ask_microphone(const fw::AppHandle& app, fw::Webview& webview)
    {
        return on_main(app, [&] {
            return test_webview(webview).request_permission(fw::PermissionKind::Microphone)
                == fw::PermissionResponse::Allow;
        });
    }

    static bool second_start(const fw::AppHandle& app, const std::string& arg)
    {
        auto cwd = std::filesystem::current_path().string();
        return on_main(app, [&] {
            fw::testing::TestApp::from(app)->second_instance({ "contract", "--second", arg }, cwd);
            return true;
        });
    }

    static void notification_click(const fw::AppHandle& app, const std::string& id)
    {
        on_main(app, [&] {
            std::dynamic_pointer_cast<fw::testing::NotificationCenterFake>(
                app->facility<fw::NotificationCenter>())
                ->click(id);
            return true;
        });
    }

    static void desktop_resize(const fw::AppHandle& app, fw::Window& window, int width, int height)
    {
        on_main(app, [&] {
            dynamic_cast<fw::testing::TestWindow&>(window).resize(
                { static_cast<uint32_t>(width), static_cast<uint32_t>(height) });
            return true;
        });
    }

    // The real backend's hooks learn who asked; here the side tells them, as GTK would.
    static void page_navigates(const fw::AppHandle& app, fw::Webview& webview, const std::string& target)
    {
        on_main(app, [&] {
            auto& w = test_webview(webview);
            return w.request_navigation(
                url::Url::parse(target).value(), w.asked_by(fw::PageRequest::From::Top));
        });
    }

    static void frame_navigates(
        const fw::AppHandle& app, fw::Webview& webview, const std::string& target, bool top)
    {
        on_main(app, [&] {
            auto& w = test_webview(webview);
            auto request = w.asked_by(fw::PageRequest::From::Other);
            auto u = url::Url::parse(target).value();
            if (!w.request_navigation(u, request) || !top)
                return false;
            request.target = fw::PageRequest::Target::Top;
            return w.request_navigation(u, request);
        });
    }

    static void user_clicks(const fw::AppHandle& app, fw::Webview& webview, const std::string& target)
    {
        static uint64_t gestures = 0;
        on_main(app, [&] {
            auto& w = test_webview(webview);
            return w.request_navigation(
                url::Url::parse(target).value(), w.asked_by(fw::PageRequest::From::Top, ++gestures));
        });
    }

    static void extras(const fw::AppHandle&, fw::Window&, fw::Webview&) { }
};

// ---- the contract ---------------------------------------------------------------------

class Assets final : public fw::AssetProvider {
public:
    std::optional<std::string> get(std::string_view path) const override
    {
        if (path == "/index.html")
            return std::string(INDEX_HTML);
        if (path == "/page.js")
            return std::string(PAGE_JS);
        if (path == "/second.html")
            return std::string("<!doctype html><p>second</p>");
        if (path == "/frame.js")
            return std::string("const q = new URL(document.currentScript.src).searchParams;"
                               " if (q.get('go')) location.href = q.get('go');"
                               " if (q.get('top')) top.location = q.get('top');");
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
    c.config.mock_capture_devices = true;
    // Frames of data: URLs stand for frames of another origin (theirs is opaque).
    c.config.csp
        = { { "default-src", "'self'" }, { "script-src", "'self'" }, { "frame-src", "'self' data:" } };
    c.assets = std::make_unique<Assets>();
    std::vector<fw::Permission> permissions;
    std::vector<std::string> granted;
    for (const char* command :
        { "echo", "later", "missing", "throws", "throws_int", "report", "answer", "length", "hold" }) {
        permissions.push_back({ std::string("allow-") + command, { command }, {} });
        granted.push_back(std::string("allow-") + command);
    }
    fw::Capability cap;
    cap.identifier = "test";
    cap.local = true;
    cap.webviews = { "content" };
    cap.permissions = granted;
    // The GTK page hands its results back through "answer", from every webview.
    fw::Capability answer;
    answer.identifier = "answer";
    answer.local = true;
    answer.webviews = { "*" };
    answer.permissions = { "allow-answer" };
    c.access = fw::AccessTable::create(std::vector<fw::Manifest> { { "__app-acl__", permissions } },
        std::vector<fw::Capability> { cap, answer })
                   .value();
    return c;
}

// The state written before the first window exists, for the round trip.
constexpr uint32_t STORED_WIDTH = 520, STORED_HEIGHT = 330;

// close() asks the window's handler as the user's close does; once the window is closed,
// neither it nor its webview carries out a call. The handler throws each time, after it
// decided: its exceptions are logged and the decisions hold.
void closing_a_window(const fw::AppHandle& app)
{
    auto closing = app->get_window("closing");
    auto view = app->get_webview("closing-view");
    if (!closing || !view) {
        check(false, "the window \"closing\" and its webview exist");
        return;
    }
    fw::testing::LogCapture log;
    check(closing->close().ok(), "close a window");
    check(
        g_seen.wait_for([] { return g_seen.closing_requests >= 1; }, 5s), "close asks the window's handler");
    settle(app);
    check(app->get_window("closing") == closing && !closing->closed(), "the handler keeps the window open");
    check(closing->close().ok(), "close it again");
    check(eventually([&] { return !app->get_window("closing"); }, 5s), "the second close closes it");
    check(logged_both(log, "window \"closing\" event CloseRequested handler", "close"),
        "the window handler's exceptions of both kinds are logged");
    check(closing->closed() && view->closed(), "the window and its webview are closed");
    auto shown = closing->show();
    check(!shown.ok() && shown.message() == "the window is closed",
        "show on a closed window fails: " + (shown.ok() ? std::string("ok") : shown.message()));
    check(!closing->is_visible().wait(ANSWER_WAIT).ok(), "a closed window answers no question");
    check(!view->navigate(fw::local_url("second.html")).ok() && !view->url().wait(ANSWER_WAIT).ok(),
        "its webview went with it");
    check(!app->get_webview("closing-view"), "nor is it found by its label");
}

// The main thread waits for a worker that calls the window: a change returns at once, and a
// question the main thread can't answer now ends at its deadline, not in a deadlock.
void main_thread_waits_for_a_worker(const fw::AppHandle& app, fw::Window& window)
{
    struct Outcome {
        fw::Result<void> shown;
        fw::Result<bool> visible;
    };
    auto window_handle = app->get_window(window.label());
    auto outcome = on_main(app, [&]() -> std::optional<Outcome> {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto answer = done->get_future();
        app->spawn_thread([window_handle, done] {
            auto shown = window_handle->show();
            done->set_value(Outcome { shown, window_handle->is_visible().wait(300ms) });
        });
        if (answer.wait_for(scaled(10s)) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    });
    check(outcome.has_value(), "a worker the main thread waits for does not wait for it in turn");
    if (outcome) {
        check(outcome->shown.ok(), "a change from the worker is queued and returns at once");
        check(!outcome->visible.ok(),
            "a question from the worker ends at its deadline: "
                + (outcome->visible.ok() ? std::string("answered") : outcome->visible.message()));
    }
    auto visible = window.is_visible().wait(ANSWER_WAIT);
    check(visible.ok() && visible.value(), "the main thread answers once free, the change carried out");
}

// What a thread of the app throws is logged, whatever it is.
void thread_failures_are_logged(const fw::AppHandle& app)
{
    fw::testing::LogCapture log;
    app->spawn_thread([] { throw std::runtime_error("thrown on purpose"); });
    app->spawn_thread([] { throw 7; });
    auto errors = [&] {
        std::vector<std::string> lines;
        for (const auto& r : log.records())
            if (r.level == fw::log::Level::Error)
                lines.push_back(r.message);
        return lines;
    };
    check(eventually([&] { return errors().size() >= 2; }, 5s), "both threads' errors are logged");
    auto lines = errors();
    check(std::count_if(lines.begin(), lines.end(),
              [](const std::string& l) { return l.find("thrown on purpose") != std::string::npos; })
            == 1,
        "with the exception's text");
}

// A queued task that throws is logged, whatever it throws, and the tasks after it run.
void thrown_tasks_are_logged(const fw::AppHandle& app)
{
    fw::testing::LogCapture log;
    (void)app->run_on_main_thread([] { throw std::runtime_error("task thrown on purpose"); });
    (void)app->run_on_main_thread([] { throw 7; });
    settle(app);
    check(logged_errors(log, "a main-thread task ended with an error: task thrown on purpose") == 1
            && logged_errors(log, "a main-thread task ended with an error of unknown type") == 1,
        "a task's exception is logged, and the queue goes on");
}

// A setup hook that throws fails the start as a failed setup does: the line on stderr, and
// exit status 1. Run in a process of its own (`--setup-throws std|int`), which it ends.
void a_throwing_setup_fails_the_start(const char* backend)
{
    struct Case {
        const char* thrown;
        const char* line;
    } cases[] = {
        { "std", "Failed to setup app: setup thrown on purpose" },
        { "int", "Failed to setup app: the setup hook threw an exception of unknown type" },
    };
    for (const auto& c : cases) {
        auto command
            = fmt::format("/proc/{}/exe {} --setup-throws {} 2>&1 >/dev/null", getpid(), backend, c.thrown);
        std::string err;
        FILE* p = popen(command.c_str(), "r");
        if (!p) {
            check(false, "the throwing start ran");
            continue;
        }
        char buf[4096];
        while (auto n = fread(buf, 1, sizeof buf, p))
            err.append(buf, n);
        int status = pclose(p);
        check(WIFEXITED(status) && WEXITSTATUS(status) == 1 && err.find(c.line) != std::string::npos,
            fmt::format(
                "a setup that throws {} ends the start with status 1 and \"{}\": status {}, stderr {}",
                c.thrown, c.line, status, err));
    }
}

// The start a_throwing_setup_fails_the_start runs.
template <class B> int run_throwing_setup(std::vector<std::string> args, const std::string& thrown)
{
    fw::Builder builder({ args.front() });
    builder.setup([thrown](const fw::AppHandle&) -> fw::Result<void> {
        if (thrown == "int")
            throw 7;
        throw std::runtime_error("setup thrown on purpose");
    });
    auto context = make_context();
    context.config.identifier = "org.example.fwcontract.throwing";
    auto app = B::build(std::move(builder), std::move(context));
    if (!app)
        return 3;
    fw::run(app.value(), [](const fw::AppHandle&, const fw::RunEvent&) {});
}

// Each listener of an event gets every payload on the main thread, in the order they were
// added; a listener of another event gets none. A listener that throws is logged, and the
// listeners after it still get the event.
void events_reach_their_listeners(const fw::AppHandle& app)
{
    app->emit("contract://event", "one");
    app->emit("contract://event", "two");
    check(g_seen.wait_for([] { return g_seen.events.size() >= 4; }, 5s), "the listeners got the events");
    settle(app);
    {
        std::lock_guard l(g_seen.lock);
        check(g_seen.events
                == std::vector<std::string> { "first one main", "second one main", "first two main",
                    "second two main" },
            "in order, on the main thread, to the listeners of that event only");
        g_seen.events.clear();
    }
    fw::testing::LogCapture log;
    app->emit("contract://throws", "std");
    (void)on_main(app, [&] {
        app->emit("contract://throws", "int");
        return true;
    });
    check(g_seen.wait_for([] { return g_seen.events.size() >= 2; }, 5s), "the events reached the listeners");
    settle(app);
    std::lock_guard l(g_seen.lock);
    check(g_seen.events == std::vector<std::string> { "after std", "after int" }
            && logged_both(log, "event \"contract://throws\" listener", "listener"),
        "a listener's exceptions of both kinds are logged, and the next listener gets the event");
}

// The desktop reports clicks on notifications: the response handler gets each id, and what
// it throws is logged.
template <class B> void notification_responses(const fw::AppHandle& app)
{
    fw::testing::LogCapture log;
    for (const char* id : { "std", "int", "plain" })
        B::notification_click(app, id);
    check(g_seen.wait_for([] { return g_seen.responses.size() >= 3; }, 5s),
        "the response handler got every click");
    settle(app);
    std::lock_guard l(g_seen.lock);
    check(g_seen.responses == std::vector<std::string> { "std", "int", "plain" }
            && logged_errors(log,
                   "notification centre response \"std\" handler ended with an error: response thrown on "
                   "purpose")
                == 1
            && logged_errors(
                   log, "notification centre response \"int\" handler ended with an error of unknown type")
                == 1,
        "a response handler's exceptions of both kinds are logged, and the next click arrives");
}

// A webview shows no document before its first page commits, on either backend: url() fails
// until then, as the engine can tell nothing sooner.
template <class B> void no_document_before_the_first_commit(const fw::AppHandle& app)
{
    auto before = on_main(app, [&]() -> std::optional<fw::Result<url::Url>> {
        fw::WindowConfig wc;
        wc.label = "fresh";
        wc.inner_size = { 200, 150 };
        wc.visible = false;
        auto window = app->create_window(wc);
        if (!window)
            return std::nullopt;
        fw::WebviewConfig vc;
        vc.label = "fresh-view";
        vc.url = fw::WebviewUrl::app("index.html?fresh");
        vc.on_page_load = [](fw::Webview&, fw::PageLoadEvent kind, const url::Url& u) {
            if (kind == fw::PageLoadEvent::Finished)
                g_seen.update([&] { g_seen.finished_loads.push_back(u.href()); });
        };
        auto view = app->add_webview(*window, std::move(vc), { 0, 0 }, { 200, 150 });
        if (!view)
            return std::nullopt;
        // Asked in the same main-thread turn that made it: nothing can have committed yet.
        return (*view)->url().wait();
    });
    auto view = app->get_webview("fresh-view");
    check(before && view, "a fresh window and webview are made");
    if (!before || !view)
        return;
    check(!before->ok() && before->message() == "no document of the webview is known",
        "a new webview has no document: " + (before->ok() ? before->value().href() : before->message()));
    check(B::finish_load(app, *view, "app://localhost/index.html?fresh"), "its first page loads");
    auto after = view->url().wait(ANSWER_WAIT);
    check(after.ok() && after->href() == "app://localhost/index.html?fresh",
        "once committed, url() names it: " + (after.ok() ? after->href() : after.message()));
    if (auto fresh = app->get_window("fresh"))
        (void)fresh->close();
    check(eventually([&] { return !app->get_window("fresh"); }, 5s), "the fresh window closes");
}

// Closing every window ends the app: the run handler gets ExitRequested (and throws), the
// app exits with status 0 and the handler gets Exit, where the run's last checks are made.
// The main window keeps itself open at the first request.
void ends_with_its_last_window(const fw::AppHandle& app, fw::Window& window)
{
    for (const char* label : { "stored", "aux" })
        if (auto w = app->get_window(label))
            (void)w->close();
    check(window.close().ok(), "close");
    check(g_seen.wait_for([] { return g_seen.close_requests >= 1; }, 5s),
        "the close request reached the handler");
    settle(app);
    auto visible = window.is_visible().wait(ANSWER_WAIT);
    check(visible.ok() && visible.value(), "prevent_close keeps the window");
    check(!app->get_window("stored") && !app->get_window("aux"), "the other windows are closed");
    {
        std::lock_guard l(g_seen.lock);
        check(g_seen.run_events == std::vector<std::string> { "Ready" },
            "the app goes on while a window is open");
    }
    if (failures()) {
        std::printf("%d failure(s)\n", failures());
        std::fflush(stdout);
        app->exit(1);
        return;
    }
    // The Exit handler reads what the ExitRequested handler's exception left.
    g_log = std::make_unique<fw::testing::LogCapture>();
    check(window.close().ok(), "close again");
}

// What the hooks asked about `href`, once they were asked `times` times.
std::vector<fw::PageRequest> asked_about(const std::string& href, std::size_t times = 1)
{
    std::vector<fw::PageRequest> found;
    g_seen.wait_for([&] {
        found.clear();
        for (const auto& [h, r] : g_seen.asked)
            if (h == href)
                found.push_back(r);
        return found.size() >= times;
    });
    return found;
}

// The navigation hook learns who asked: the app, the document on screen, a frame of another
// origin, a user's click (each click a later gesture); and a navigation of the top document
// by a frame is asked about again once it is known to replace the top document.
template <class B> void who_asks(const fw::AppHandle& app, fw::Webview& webview)
{
    using From = fw::PageRequest::From;
    using Target = fw::PageRequest::Target;
    const std::string on_screen = "app://localhost/second";
    auto by_app = asked_about(on_screen);
    check(!by_app.empty() && by_app.front().from == From::App && !by_app.front().gesture,
        "the app's own navigation is the app's");

    B::page_navigates(app, webview, "mailto:top@example.com");
    auto top = asked_about("mailto:top@example.com");
    check(top.size() == 1 && top[0].from == From::Top && !top[0].gesture && top[0].target == Target::Unknown
            && top[0].top && top[0].top->href() == on_screen,
        "the page's own script is the top document's, with no gesture");

    const std::string itself = "app://localhost/second.html?frame=itself";
    B::frame_navigates(app, webview, itself, false);
    auto frame = asked_about(itself);
    check(frame.size() == 1 && frame[0].from == From::Other && !frame[0].gesture,
        "a frame of another origin is another document's");

    const std::string replaced = "app://localhost/second.html?by=frame";
    B::frame_navigates(app, webview, replaced, true);
    auto twice = asked_about(replaced, 2);
    check(twice.size() == 2 && twice[0].target == Target::Unknown && twice[1].target == Target::Top
            && twice[1].from == From::Other && twice[1].top && twice[1].top->href() == on_screen,
        "the frame's navigation of the top document is asked about again, as the top's");
    auto u = webview.url().wait(ANSWER_WAIT);
    check(u.ok() && u->href() == on_screen, "refused then, it leaves the page on screen");

    B::user_clicks(app, webview, "mailto:click1@example.com");
    auto first = asked_about("mailto:click1@example.com");
    B::user_clicks(app, webview, "mailto:click2@example.com");
    auto second = asked_about("mailto:click2@example.com");
    check(first.size() == 1 && second.size() == 1 && first[0].gesture && second[0].gesture
            && *second[0].gesture > *first[0].gesture,
        "a click is a gesture, and the next click a later one");
}

template <class B>
void drive(const fw::AppHandle& app, std::shared_ptr<fw::Window> window, std::shared_ptr<fw::Webview> webview)
{
    check(!app->on_main_thread(), "a worker is not the main thread");
    // The run-event handler throws at Ready; the app goes on to this worker's checks.
    check(g_seen.wait_for([] { return !g_seen.run_events.empty(); }, 5s), "Ready reached the run handler");
    check(eventually(
              [] {
                  return logged_errors(
                             *g_log, "run event Ready handler ended with an error: Ready thrown on purpose")
                      == 1;
              },
              5s),
        "the run handler's exception is logged");
    g_log.reset();
    check(B::finish_load(app, *webview, "app://localhost/index.html"),
        "the page-load hook reports the first page finished");

    // Window calls from a worker are carried out on the main thread, in order.
    auto visible = window->is_visible().wait(ANSWER_WAIT);
    check(visible.ok() && !visible.value(), "a window built with visible=false starts hidden");
    check(window->show().ok(), "show");
    settle(app);
    visible = window->is_visible().wait(ANSWER_WAIT);
    check(visible.ok() && visible.value(), "visible after show");
    auto scale = window->scale_factor().wait(ANSWER_WAIT);
    check(scale.ok() && scale.value() == 1.0, "scale factor 1");
    auto size = size_when_settled(*window, { 640, 480 });
    check(size.ok() && size->width == 640 && size->height == 480,
        "inner size in physical pixels: " + describe(size));
    check(window->theme().wait(ANSWER_WAIT).ok(), "theme can be read");
    check(window->set_background_color({ 12, 16, 24, 255 }).ok(), "background colour");
    check(window->set_focus().ok() && window->unminimize().ok(), "focus and unminimize");
    auto maximized = window->is_maximized().wait(ANSWER_WAIT);
    check(maximized.ok() && !maximized.value(), "not maximized");
    check(webview->set_size({ 320, 240 }).ok() && webview->set_position({ 10, 10 }).ok(),
        "webview size and position");
    settle(app);
    check(window->webviews().size() == 1 && window->webviews().front() == webview,
        "the window lists its webview");
    check(app->get_webview("content") == webview && app->get_window("main") == window, "lookup by label");
    check(!app->get_webview("nothing") && !app->get_window("nothing"), "an unknown label finds nothing");
    auto u = webview->url().wait(ANSWER_WAIT);
    check(u.ok() && u->href() == "app://localhost/index.html",
        "url() of the local page: " + (u.ok() ? u->href() : u.message()));

    closing_a_window(app);
    no_document_before_the_first_commit<B>(app);
    main_thread_waits_for_a_worker(app, *window);
    thread_failures_are_logged(app);
    thrown_tasks_are_logged(app);
    a_throwing_setup_fails_the_start(B::NAME);
    events_reach_their_listeners(app);
    notification_responses<B>(app);

    // The page bridge: the access table first, then the arguments, then the handler.
    const Json echo_args = { { "a", 1 }, { "s", "x\"</script>" } };
    auto a = B::page_call(app, *webview, "echo", echo_args);
    check(a.ok && a.payload == echo_args, "a command's answer travels as JSON: " + a.payload.dump());
    a = B::page_call(app, *webview, "echo", nullptr);
    check(a.ok && a.payload == Json::object(),
        "a call without arguments gets an empty object: " + a.payload.dump());
    a = B::page_call(app, *webview, "later", Json::object());
    check(
        a.ok && a.payload == "from a thread", "a resolver settles from another thread: " + a.payload.dump());
    a = B::page_call(app, *webview, "nope", Json::object());
    check(!a.ok && a.payload == "Command nope not allowed by ACL",
        "the access table refuses an ungranted command: " + a.payload.dump());
    a = B::page_call(app, *webview, "nope", 5);
    check(!a.ok && a.payload == "Command nope not allowed by ACL",
        "the access table decides before the arguments are looked at: " + a.payload.dump());
    auto other = app->get_webview("other");
    check(other && B::finish_load(app, *other, "app://localhost/index.html?other"),
        "the second webview loaded");
    if (other) {
        a = B::page_call(app, *other, "echo", Json::object());
        check(!a.ok && a.payload == "Command echo not allowed by ACL",
            "a grant for one webview does not reach another: " + a.payload.dump());
    }
    a = B::page_call(app, *webview, "missing", Json::object());
    check(
        !a.ok && a.payload == "command missing not found", "a command no handler takes: " + a.payload.dump());
    a = B::page_call(app, *webview, "echo", 5);
    check(!a.ok && a.payload == "invalid args for command echo: expected an object",
        "arguments that are not an object are refused: " + a.payload.dump());
    a = B::page_call(app, *webview, "throws", Json::object());
    check(!a.ok && a.payload == "handler failed",
        "a handler's exception becomes the error: " + a.payload.dump());
    {
        fw::testing::LogCapture log;
        a = B::page_call(app, *webview, "throws_int", Json::object());
        check(!a.ok && a.payload == "command throws_int failed"
                && logged_errors(log, "command throws_int handler ended with an error of unknown type") == 1,
            "a handler's exception of another kind is logged and answered: " + a.payload.dump());
    }
    // Arguments over the bound are refused with their size, and the bridge goes on.
    const Json big = { { "s", std::string(fw::MAX_BRIDGE_MESSAGE, 'x') } };
    a = B::page_call(app, *webview, "echo", big);
    check(!a.ok && a.payload == fw::oversize_refusal(big.dump().size()),
        "arguments over the bound are refused: " + a.payload.dump().substr(0, 200));
    const Json just = { { "s", std::string(fw::MAX_BRIDGE_MESSAGE - 8, 'x') } };
    a = B::page_call(app, *webview, "length", just);
    check(a.ok && a.payload == fw::MAX_BRIDGE_MESSAGE - 8,
        "arguments of the bound itself go through: " + a.payload.dump());

    // The permission hook decides the page's request, knowing which page asks.
    check(B::ask_microphone(app, *webview), "the microphone goes through the permission hook");
    {
        std::lock_guard l(g_seen.lock);
        check(std::find(g_seen.permissions.begin(), g_seen.permissions.end(),
                  "Microphone from content at app://localhost/index.html")
                != g_seen.permissions.end(),
            "the permission hook saw Microphone from the page showing");
    }

    // Navigation decisions: a refused navigation leaves the page, an allowed one lands.
    const auto blocked = fw::local_url("second.html?block=1");
    check(webview->navigate(blocked).ok(), "navigate");
    check(webview->navigate(fw::local_url("second")).ok(), "navigate to a page without extension");
    check(B::finish_load(app, *webview, "app://localhost/second"),
        "the page-load hook reports the finished URL");
    u = webview->url().wait(ANSWER_WAIT);
    check(u.ok() && u->href() == "app://localhost/second", "the allowed navigation landed");
    {
        std::lock_guard l(g_seen.lock);
        check(std::find(g_seen.navigations.begin(), g_seen.navigations.end(), blocked.href())
                != g_seen.navigations.end(),
            "the navigation hook was asked about the refused page");
        check(!g_seen.loaded(blocked.href()), "a refused navigation never loads");
    }

    who_asks<B>(app, *webview);

    // A later start of the program hands its arguments and working directory over. The
    // handler throws at each of these starts: logged, and the next start still arrives.
    {
        fw::testing::LogCapture log;
        for (const char* arg : { "std", "int", "x y" })
            B::second_start(app, arg);
        check(g_seen.wait_for([] { return g_seen.seconds.size() >= 3; }, 5s),
            "the later starts reached the running app");
        std::lock_guard l(g_seen.lock);
        if (g_seen.seconds.size() == 3) {
            auto& [args, cwd] = g_seen.seconds.back();
            check(args.size() == 3 && args[1] == "--second" && args[2] == "x y",
                "the later start's argv arrives");
            check(!cwd.empty(), "with its working directory");
        }
        check(logged_both(log, "second start handler", "second start"),
            "the second-start handler's exceptions of both kinds are logged");
    }

    // The state file an earlier run wrote is restored into the window before it shows, and
    // the desktop's change of it is written back.
    if (auto stored = app->get_window("stored")) {
        check(stored->show().ok(), "the window with stored state shows");
        auto s = size_when_settled(*stored, { STORED_WIDTH, STORED_HEIGHT });
        check(s.ok() && s->width == STORED_WIDTH && s->height == STORED_HEIGHT,
            "the stored size is restored: " + describe(s));
        B::desktop_resize(app, *stored, 600, 380);
        Json saved;
        eventually(
            [&] {
                std::ifstream in(g_state_file);
                saved = Json::parse(in, nullptr, false);
                return saved.is_object() && saved.value("stored", Json::object()).value("width", 0) == 600
                    && saved["stored"].value("height", 0) == 380;
            },
            10s);
        check(saved.is_object() && saved.value("stored", Json::object()).value("width", 0) == 600
                && saved["stored"].value("height", 0) == 380
                && saved["stored"].value("maximized", true) == false,
            "the new size is written to the state file: " + saved.dump());
    } else {
        check(false, "the window with stored state exists");
    }

    B::extras(app, *window, *webview);
    ends_with_its_last_window(app, *window);
}

// Checks only the real engine can answer.
void GtkSide::extras(const fw::AppHandle& app, fw::Window&, fw::Webview& webview)
{
    if (!g_seen.wait_for([] { return g_seen.report.has_value(); })) {
        check(false, "the page reported back");
    } else {
        std::lock_guard l(g_seen.lock);
        auto& r = *g_seen.report;
        check(r["type"] == "object", "the page sees window.__SHELL_BRIDGE__");
        check(r["enumerable"] == false && r["frozen"] == true && r["still"] == true,
            "the bridge global is hidden, frozen and read-only");
        check(r["handlers"] == false, "the page's world has no message handler");
        check(r["text"] == "ä", "local pages are UTF-8");
    }

    // A burst waits its turn in the page's process: no more calls than may wait at once reach
    // the app, the others go in order as answers come back, and none is refused.
    constexpr int BURST = 2 * fw::MAX_BRIDGE_CALLS_IN_FLIGHT + 3;
    auto burst = ask_page(webview,
        "const calls = []; for (let i = 0; i < " + std::to_string(BURST)
            + "; i++) calls.push(b.invoke('hold', { n: i }).then((v) => v, (e) => 'refused: ' + e));"
              " return await Promise.all(calls);");
    Json arrived = Json::array();
    bool bounded = true;
    while (burst && arrived.size() < std::size_t(BURST)) {
        const auto expected = std::min<std::size_t>(BURST - arrived.size(), fw::MAX_BRIDGE_CALLS_IN_FLIGHT);
        if (!g_seen.wait_for([&] { return g_seen.held.size() >= expected; }))
            break;
        // An evaluation reaches the page's process after every call the page sent so far, and
        // its answer comes back after them.
        (void)webview.eval_checked("void 0").wait(ANSWER_WAIT);
        settle(app);
        std::vector<std::pair<std::shared_ptr<fw::Resolver>, Json>> held;
        g_seen.update([&] { held.swap(g_seen.held); });
        bounded = bounded && held.size() == expected;
        for (auto& [resolver, n] : held) {
            arrived.push_back(n);
            resolver->resolve(n);
        }
    }
    check(bounded, "at most " + std::to_string(fw::MAX_BRIDGE_CALLS_IN_FLIGHT) + " calls waited at once");
    Json in_order = Json::array();
    for (int i = 0; i < BURST; ++i)
        in_order.push_back(i);
    check(arrived == in_order, "the calls reached the app in order: " + arrived.dump());
    const bool answered = burst && g_seen.wait_for([&] { return g_seen.answers.contains(*burst); });
    {
        std::lock_guard l(g_seen.lock);
        check(answered && g_seen.answers[*burst] == Json { { "ok", true }, { "value", in_order } },
            "each call got its own answer: " + (answered ? g_seen.answers[*burst].dump() : "none"));
    }

    // eval_checked from a worker waits and reports a thrown error.
    check(!webview.eval_checked("throw new Error('boom')").wait(ANSWER_WAIT).ok(),
        "a thrown error comes back from eval");
    check(
        webview.eval_checked("document.title = 'evaluated'").wait(ANSWER_WAIT).ok(), "eval of a good script");

    // A response the view cannot show becomes a download (WebKit downloads nothing from
    // a custom scheme, so this one is a data: URL).
    check(webview.navigate(url::Url::parse("data:application/octet-stream;base64,MDEyMzQ1Njc4OQ==").value())
              .ok(),
        "navigate to a file");
    if (!g_seen.wait_for([] { return g_seen.download_done.has_value(); }, 15s)) {
        check(false, "the download finished");
    } else {
        std::lock_guard l(g_seen.lock);
        auto [path, ok] = *g_seen.download_done;
        check(ok && tovra::testing::read_file(path) == "0123456789"
                && path == (g_tmp / "made" / "for it" / "saved.bin").string(),
            "the download went where the hook said, its folders made: " + path);
        check(!g_seen.download_requested.empty() && g_seen.download_requested.front() != '/',
            "the proposed destination is a bare name: " + g_seen.download_requested);
        check(std::none_of(g_seen.finished_loads.begin(), g_seen.finished_loads.end(),
                  [](const std::string& u) { return u.starts_with("data:"); }),
            "a navigation that became a download is no page load");
    }

    // A download that cannot be written names no file.
    std::ofstream(g_tmp / "blocker") << "a file, not a folder";
    check(webview.navigate(url::Url::parse("data:application/x-unwritable;base64,eA==").value()).ok(),
        "navigate to a file that cannot be saved");
    if (!g_seen.wait_for([] { return g_seen.download_failed.has_value(); }, 15s)) {
        check(false, "the unwritable download finished");
    } else {
        std::lock_guard l(g_seen.lock);
        auto [path, ok] = *g_seen.download_failed;
        check(!ok && !path, "a failed download reports no file: " + path.value_or("none"));
    }

    // A load that fails is no page load either. Nothing listens on a port bound without
    // listen(), so the connection is refused; WebKit then shows its error page for it.
    int closed_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in closed_addr {};
    closed_addr.sin_family = AF_INET;
    closed_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t closed_len = sizeof closed_addr;
    check(closed_fd >= 0
            && ::bind(closed_fd, reinterpret_cast<sockaddr*>(&closed_addr), sizeof closed_addr) == 0
            && ::getsockname(closed_fd, reinterpret_cast<sockaddr*>(&closed_addr), &closed_len) == 0,
        "a port that refuses connections");
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(closed_addr.sin_port)) + "/closed";
    check(webview.navigate(url::Url::parse(closed).value()).ok(), "navigate to a closed port");
    // WebKit's error page stands in for the address on a blank document.
    bool error_page = eventually(
        [&] {
            return webview.eval_checked("if (location.href !== 'about:blank' || !document.body) throw 0;")
                .wait(ANSWER_WAIT)
                .ok();
        },
        10s);
    check(error_page, "the refused load ends on the error page");
    check(webview.navigate(fw::local_url("second.html?after=failed")).ok(), "navigate after the failure");
    check(g_seen.wait_for(
              [] {
                  return !g_seen.finished_loads.empty()
                      && g_seen.finished_loads.back().ends_with("after=failed");
              },
              10s),
        "the next page loads as usual");
    {
        std::lock_guard l(g_seen.lock);
        check(!g_seen.loaded(closed), "the failed load is no page load");
    }
    ::close(closed_fd);
}

template <class B> int run_contract(std::vector<std::string> args)
{
    std::printf("# backend: %s\n", B::NAME);
    fw::Builder builder(args);
    builder.single_instance([](const fw::AppHandle&, std::vector<std::string> a, std::string cwd) {
        std::string arg = a.size() > 2 ? a[2] : "";
        g_seen.update([&] { g_seen.seconds.emplace_back(std::move(a), std::move(cwd)); });
        if (arg == "std" || arg == "int")
            throw_as(arg, "second start");
    });
    builder.window_state(".window-state.json");
    builder.invoke_handler([](const fw::AppHandle& app, const fw::Invoke& invoke) {
        if (invoke.command == "echo") {
            invoke.resolver->resolve(invoke.args);
            return true;
        }
        if (invoke.command == "later") {
            app->spawn_thread([r = invoke.resolver] {
                r->resolve("from a thread");
                r->resolve("twice");
            });
            return true;
        }
        if (invoke.command == "throws")
            throw std::runtime_error("handler failed");
        if (invoke.command == "throws_int")
            throw 42;
        // Answered when the test says.
        if (invoke.command == "hold") {
            g_seen.update([&] { g_seen.held.emplace_back(invoke.resolver, invoke.args.value("n", Json())); });
            return true;
        }
        if (invoke.command == "length") {
            invoke.resolver->resolve(invoke.args.value("s", std::string()).size());
            return true;
        }
        if (invoke.command == "report" || invoke.command == "answer") {
            g_seen.update([&] {
                if (invoke.command == "report")
                    g_seen.report = invoke.args;
                else
                    g_seen.answers[invoke.args.value("n", int64_t(0))] = invoke.args.value("answer", Json());
            });
            invoke.resolver->resolve(nullptr);
            return true;
        }
        return false;
    });
    builder.setup([](const fw::AppHandle& app) -> fw::Result<void> {
        check(app->on_main_thread(), "setup runs on the main thread");
        std::filesystem::create_directories(g_tmp);
        // Stored by an earlier run; read when the first window is built.
        auto dir = app->path().app_config_dir();
        if (!dir)
            return dir.error();
        std::filesystem::create_directories(dir.value());
        g_state_file = dir.value() / ".window-state.json";
        std::ofstream(g_state_file) << Json {
            { "stored", { { "width", STORED_WIDTH }, { "height", STORED_HEIGHT } } }
        }.dump();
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
        fw::WindowConfig stored;
        stored.label = "stored";
        stored.title = "Contract stored";
        stored.inner_size = { 200, 150 };
        stored.visible = false;
        if (auto w = app->create_window(stored); !w)
            return w.error();
        // A second webview on the same page, outside the grant (which names "content").
        fw::WindowConfig aux;
        aux.label = "aux";
        aux.inner_size = { 320, 240 };
        auto aux_window = app->create_window(aux);
        if (!aux_window)
            return aux_window.error();
        fw::WebviewConfig other;
        other.label = "other";
        other.url = fw::WebviewUrl::app("index.html?other");
        other.on_page_load = [](fw::Webview&, fw::PageLoadEvent kind, const url::Url& u) {
            if (kind == fw::PageLoadEvent::Finished)
                g_seen.update([&] { g_seen.finished_loads.push_back(u.href()); });
        };
        if (auto added = app->add_webview(*aux_window, std::move(other), { 0, 0 }, { 320, 240 }); !added)
            return added.error();
        (*window)->on_window_event([](const fw::WindowEvent& e) {
            if (e.kind == fw::WindowEvent::Kind::CloseRequested) {
                bool first = false;
                g_seen.update([&] { first = g_seen.close_requests++ == 0; });
                if (first)
                    e.prevent_close();
            }
            if (e.kind == fw::WindowEvent::Kind::Destroyed)
                g_seen.update([] { g_seen.destroyed = true; });
        });
        fw::WebviewConfig vc;
        vc.label = "content";
        vc.url = fw::WebviewUrl::app("index.html");
        vc.on_navigation = [](const url::Url& u, const fw::PageRequest& request) {
            g_seen.update([&] {
                g_seen.navigations.push_back(u.href());
                g_seen.asked.emplace_back(u.href(), request);
            });
            // Nothing leaves for mailto:, and a frame of another origin does not replace the page.
            if (u.scheme() == "mailto")
                return false;
            if (request.target == fw::PageRequest::Target::Top
                && request.from == fw::PageRequest::From::Other)
                return false;
            return u.query().value_or("") != "block=1";
        };
        vc.on_permission = [](fw::Webview& asking, fw::PermissionKind kind) {
            auto page = asking.url().wait(ANSWER_WAIT);
            g_seen.update([&] {
                g_seen.permissions.push_back(std::string(fw::permission_kind_name(kind)) + " from "
                    + asking.label() + " at " + (page.ok() ? page->href() : page.message()));
            });
            return kind == fw::PermissionKind::Microphone ? fw::PermissionResponse::Allow
                                                          : fw::PermissionResponse::Deny;
        };
        vc.on_download = [](fw::Webview&, fw::DownloadEvent& e) {
            // This one cannot be written: its folder would have to be made inside a file.
            if (e.url.href().find("x-unwritable") != std::string::npos) {
                if (e.kind == fw::DownloadEvent::Kind::Requested)
                    *e.destination = g_tmp / "blocker" / "saved.bin";
                else
                    g_seen.update([&] {
                        g_seen.download_failed.emplace(
                            e.path ? std::optional(e.path->string()) : std::nullopt, e.success);
                    });
                return true;
            }
            if (e.kind == fw::DownloadEvent::Kind::Requested) {
                g_seen.update([&] {
                    g_seen.download_requested = e.destination->string();
                    // Into folders that do not exist yet: the download makes them.
                    *e.destination = g_tmp / "made" / "for it" / "saved.bin";
                });
            } else {
                g_seen.update(
                    [&] { g_seen.download_done.emplace(e.path ? e.path->string() : "", e.success); });
            }
            return true;
        };
        vc.on_page_load = [](fw::Webview&, fw::PageLoadEvent kind, const url::Url& u) {
            if (kind == fw::PageLoadEvent::Finished)
                g_seen.update([&] { g_seen.finished_loads.push_back(u.href()); });
        };
        // A window for closing: it keeps itself open once, as the main window does.
        fw::WindowConfig closing;
        closing.label = "closing";
        closing.inner_size = { 200, 150 };
        auto closing_window = app->create_window(closing);
        if (!closing_window)
            return closing_window.error();
        (*closing_window)->on_window_event([](const fw::WindowEvent& e) {
            if (e.kind != fw::WindowEvent::Kind::CloseRequested)
                return;
            bool first = false;
            g_seen.update([&] { first = g_seen.closing_requests++ == 0; });
            if (first)
                e.prevent_close();
            throw_as(first ? "std" : "int", "close");
        });
        fw::WebviewConfig closing_view;
        closing_view.label = "closing-view";
        closing_view.url = fw::WebviewUrl::app("index.html?closing");
        if (auto added = app->add_webview(*closing_window, std::move(closing_view), { 0, 0 }, { 200, 150 });
            !added)
            return added.error();
        for (const char* name : { "first", "second" })
            app->listen(
                "contract://event", [name, app_weak = std::weak_ptr<fw::App>(app)](const std::string& p) {
                    auto a = app_weak.lock();
                    bool main = a && a->on_main_thread();
                    g_seen.update([&] {
                        g_seen.events.push_back(std::string(name) + " " + p + (main ? " main" : " worker"));
                    });
                });
        app->listen("contract://other",
            [](const std::string& p) { g_seen.update([&] { g_seen.events.push_back("other " + p); }); });
        app->listen("contract://throws", [](const std::string& p) { throw_as(p, "listener"); });
        app->listen("contract://throws",
            [](const std::string& p) { g_seen.update([&] { g_seen.events.push_back("after " + p); }); });
        auto centre = app->facility<fw::NotificationCenter>();
        if (!centre)
            return fw::fail("no notification centre");
        centre->set_response_handler([](std::string id) {
            g_seen.update([&] { g_seen.responses.push_back(id); });
            if (id != "plain")
                throw_as(id, "response");
        });
        auto webview = app->add_webview(*window, std::move(vc), { 0, 0 }, { 640, 480 });
        if (!webview)
            return webview.error();
        app->spawn_thread([app, w = *window, v = *webview] { drive<B>(app, w, v); });
        return {};
    });
    // A context the app can't run on is refused, whichever backend builds it.
    if (std::find(args.begin(), args.end(), "--second") == args.end()) {
        struct Incomplete {
            std::string identifier;
            bool access;
            const char* what;
        } incomplete[] = {
            { "org.example.fwcontract", false, "a context without an access table" },
            { "", true, "an empty identifier" },
            { "fwcontract", true, "an identifier of one element" },
            { "org.example.9lives", true, "an identifier element starting with a digit" },
            { "org.example.fw contract", true, "an identifier with a space" },
        };
        for (const auto& c : incomplete) {
            auto context = make_context();
            context.config.identifier = c.identifier;
            if (!c.access)
                context.access.reset();
            auto refused = B::build(fw::Builder({ "contract" }), std::move(context));
            check(!refused.ok(), std::string(c.what) + " is refused");
        }
    }

    auto app = B::build(std::move(builder), make_context());
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.message().c_str());
        return 1;
    }
    // Ready and ExitRequested throw; the app goes on each time (drive's checks, then Exit).
    g_log = std::make_unique<fw::testing::LogCapture>();
    fw::run(app.value(), [](const fw::AppHandle&, const fw::RunEvent& e) {
        static const std::map<fw::RunEvent::Kind, std::string> names { { fw::RunEvent::Kind::Ready, "Ready" },
            { fw::RunEvent::Kind::Reopen, "Reopen" }, { fw::RunEvent::Kind::ExitRequested, "ExitRequested" },
            { fw::RunEvent::Kind::Exit, "Exit" } };
        g_seen.update([&] { g_seen.run_events.push_back(names.at(e.kind)); });
        if (e.kind == fw::RunEvent::Kind::Ready)
            throw_as("std", "Ready");
        if (e.kind == fw::RunEvent::Kind::ExitRequested)
            throw_as("int", "ExitRequested");
        std::lock_guard lock(g_seen.lock);
        bool closed = g_seen.destroyed && g_seen.close_requests == 2;
        check(closed && g_seen.run_events == std::vector<std::string> { "Ready", "ExitRequested", "Exit" },
            "the app ends with its last window: ExitRequested, then Exit");
        check(g_log
                && logged_errors(
                       *g_log, "run event ExitRequested handler ended with an error of unknown type")
                    == 1,
            "the ExitRequested handler's exception is logged, and the app still ends");
        std::error_code ec;
        std::filesystem::remove_all(g_tmp, ec);
        std::fflush(stdout);
        if (failures())
            std::_Exit(1);
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // The backend is the first argument; a later start of the GTK run carries none.
    std::string backend = args.size() > 1 ? args[1] : "";
    if (backend == "gtk" || backend == "testing")
        args.erase(args.begin() + 1);
    else
        backend = "gtk";
    if (auto at = std::find(args.begin(), args.end(), "--setup-throws");
        at != args.end() && at + 1 != args.end()) {
        if (backend == "testing")
            return run_throwing_setup<TestingSide>(args, *(at + 1));
        return run_throwing_setup<GtkSide>(args, *(at + 1));
    }
    g_tmp = std::filesystem::temp_directory_path() / ("fwcontract-" + std::to_string(getpid()));
    if (backend == "testing")
        return run_contract<TestingSide>(std::move(args));
    return run_contract<GtkSide>(std::move(args));
}
