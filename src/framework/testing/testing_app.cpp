// The app: the main-thread queue a test drains, threads, events and page commands.
#include "framework/testing/testing.h"
#include "framework/testing/window_state_fake.h"

#include "framework/bridge.h"
#include "framework/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>

namespace fw::testing {

// Shared with each spawned thread through a shared_ptr, so the counters outlive the app.
// generation moves on every start and end, which lets wait_idle see activity even when alive ends
// where it began.
struct TestApp::Threads {
    std::atomic<std::size_t> alive { 0 };
    std::atomic<std::size_t> spawned { 0 };
    std::atomic<uint64_t> generation { 0 };
};

// The constructing thread becomes the main thread for on_main_thread().
TestApp::TestApp(AppSpec spec, Context context)
    : App(spec, std::move(context))
    , m_spec(std::move(spec))
    , m_clock(std::make_shared<FakeClock>())
    , m_main(std::this_thread::get_id())
    , m_threads(std::make_shared<Threads>())
{
    // A window-state facility exists only when a non-empty file name was asked for.
    if (m_spec.window_state_file && !m_spec.window_state_file->empty())
        m_window_state = std::make_unique<TestWindowState>(*this, *m_spec.window_state_file);
}

TestApp::~TestApp() = default;

std::shared_ptr<TestApp> TestApp::from(const AppHandle& app)
{
    return std::dynamic_pointer_cast<TestApp>(app);
}

// Work is refused once exit() has run. The notify happens outside the lock and wakes drain_until
// and wait_for_work.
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

// m_exited is set before finish_for_quit, so work queued from then on is refused. The notify lets
// a loop blocked in wait_for_work see the exit.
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

// Unlike exit, a restart leaves the queue open and m_exited false.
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

// A scripted "create_window" failure stops creation before anything is stored. m_windows keeps
// every window ever created, closed ones included.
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
    // A scripted "add_webview" failure leaves no trace.
    if (auto f = failure("add_webview"))
        return fail(*f);
    auto wv = std::make_shared<TestWebview>(*this, window.label(), std::move(config), position, size);
    {
        std::lock_guard g(m_lock);
        m_webviews.push_back(wv);
    }
    return std::shared_ptr<Webview>(wv);
}

// The lookup goes through the app's registry of open windows, unlike windows(), which keeps closed
// ones.
std::shared_ptr<TestWindow> TestApp::window(const std::string& label)
{
    return std::dynamic_pointer_cast<TestWindow>(get_window(label));
}

std::shared_ptr<TestWebview> TestApp::webview(const std::string& label)
{
    std::lock_guard g(m_lock);
    // The search runs newest first, so a label used twice yields the latest webview.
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
    // The counters move before the thread exists, so wait_idle cannot report quiet in the gap
    // before the new thread starts running.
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
    // The handler is kept before setup runs, so events dispatched during setup reach it.
    keep_run_handler(std::move(handler));
    return call_setup(m_spec.setup, shared_from_this());
}

// Each task is popped under the lock but run outside it, so a task can queue more work, and that
// work runs in the same drain. For example, if task A queues task B, the call returns 2.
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

// drain runs before each check of done, so a done that depends on queued work can become true in
// the same pass.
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
        // The wait lasts at most 5 ms and ends early once work is queued.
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
    // Quiet means every live spawned thread and busy runtime task is blocked in the fake clock.
    // For example, 2 alive, 1 busy and 3 blocked is quiet.
    auto quiet = [&] { return m_threads->alive.load() + runtime_busy() <= m_clock->blocked(); };
    auto stamp
        = [&] { return std::tuple(m_clock->generation(), m_threads->generation.load(), runtime_busy()); };
    while (steady_clock::now() < give_up) {
        if (quiet()) {
            // A thread whose condition was just notified still counts as blocked until
            // it runs: quiet must hold, unchanged, for a moment.
            auto before = stamp();
            std::this_thread::sleep_for(milliseconds(15));
            // Any start, end, block or release between the two looks changes the stamp, so the
            // wait starts over.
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
    // The clock moves first, and only then does the wait for the threads it woke begin.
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
    // When the webview is missing or its url fails, document stays nullopt. invoke_from then
    // rejects for a missing webview.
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
    // Ids are taken from one atomic counter and start at 1, so calls from concurrent threads get
    // distinct ids.
    call.id = m_next_message_id.fetch_add(1) + 1;
    call.command = command;
    // A test's null is a call without arguments, as invoke(cmd) is on a page.
    call.args_text = [args = std::move(args)] {
        // Compact JSON is produced. Invalid UTF-8 in strings is replaced rather than thrown, and
        // the text is built only when the dispatcher asks for it.
        return args.is_null() ? std::string("{}") : args.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    dispatch_bridge_call(*this, wv, std::move(call), m_spec.invoke_handler, resolver, wv->bridge_warned());
    return resolver;
}

DocumentRights TestApp::bridge_rights(
    const std::string& webview_label, const std::optional<url::Url>& document)
{
    auto wv = webview(webview_label);
    // An unknown label yields default-constructed rights.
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
    // The predicate guards against spurious wakeups and against a notify that came before this
    // wait.
    m_queue_cv.wait(g, [&] { return m_exited || !m_queue.empty(); });
}

void TestApp::run(RunEventHandler handler)
{
    // A failed setup ends the process with code 1, before Ready is ever sent.
    if (auto r = start(std::move(handler)); !r) {
        report_failed_setup(r.error());
        std::exit(1);
    }
    // As the real loop: Ready once the setup went well, Exit as the loop ends.
    run_event(RunEvent { RunEvent::Kind::Ready, false });
    for (;;) {
        // Work queued before exit still runs, because the exit check comes after each drain.
        drain();
        if (exited()) {
            run_event(RunEvent { RunEvent::Kind::Exit, false });
            auto codes = exit_codes();
            // The latest exit code wins: exit(3) followed by exit(5) ends the process with 5.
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
    // Returns nullptr both when building fails and when the handle is not a TestApp.
    if (!app)
        return nullptr;
    return TestApp::from(app.value());
}

} // namespace fw::testing
