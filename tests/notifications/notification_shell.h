// A shell on the in-memory backend with the two notification fakes, the "main" window,
// its "content" webview and a "titlebar" webview, and a click file in a temporary folder.
#pragma once

#include "framework/testing/notifications_fake.h"
#include "framework/testing/testing.h"
#include "notifications/notification_state.h"
#include "notifications/notify.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovra::testing {

// Parses a URL for a test. A parse failure is recorded as a non-fatal test failure that names the
// text, and "about:blank" is returned instead, so the test can go on.
inline url::Url U(std::string_view s)
{
    auto r = url::Url::parse(s);
    EXPECT_TRUE(r.ok()) << s;
    return r.ok() ? std::move(r).value() : *url::Url::parse("about:blank");
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, not an
// error, so callers that care whether it exists must check that themselves.
inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr uint64_t NOW_SECS = 1'700'000'000;

struct NotificationShell {
    // Builds the app and pins the fake wall clock to NOW_SECS, so recorded click times are
    // predictable. It registers the shell and the notification state and provides both fakes
    // before any window exists. It then creates the hidden "main" window with "content" (1280×820)
    // and "titlebar" (1280×40) webviews and keeps handles to all three.
    NotificationShell()
    {
        app = fw::testing::build(fw::Builder({ "tovra" }), fw::testing::make_test_context());
        app->fake_clock().set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(NOW_SECS)));
        shell = std::make_shared<Shell>(U("https://app.example.com/"), false);
        app->manage(shell);
        app->manage(state);
        centre = std::make_shared<fw::testing::NotificationCenterFake>();
        app->provide<fw::NotificationCenter>(centre);
        notifier = std::make_shared<fw::testing::DesktopNotifierFake>();
        app->provide<fw::DesktopNotifier>(notifier);
        // Only the path is kept here; the constructor does not write the file or create its
        // directory.
        click_file = app->paths().root() / "data" / "notification-clicks.json";

        fw::WindowConfig wc;
        wc.label = "main";
        wc.visible = false;
        auto window = app->create_window(wc);
        EXPECT_TRUE(window.ok());
        fw::WebviewConfig config;
        config.label = "content";
        config.url = fw::WebviewUrl::app("index.html");
        EXPECT_TRUE(app->add_webview(window.value(), std::move(config), {}, { 1280, 820 }).ok());
        fw::WebviewConfig bar;
        bar.label = "titlebar";
        bar.url = fw::WebviewUrl::app("titlebar.html");
        EXPECT_TRUE(app->add_webview(window.value(), std::move(bar), {}, { 1280, 40 }).ok());
        main = app->window("main");
        content = app->webview("content");
        titlebar = app->webview("titlebar");
    }
    // Waiting for idle here lets work a test queued, such as background saves, finish before the
    // members and fakes are released.
    ~NotificationShell() { EXPECT_TRUE(app->wait_idle()); }

    // "content" shows a page of the origin that has finished loading.
    void on_origin(std::string_view page = "https://app.example.com/chat/c1")
    {
        // Both the webview's page and the shell's last_load are set to the same URL, so whatever
        // reads either one sees the origin.
        content->load(U(page));
        shell->last_load.set(U(page));
    }

    std::shared_ptr<fw::testing::TestResolver> call(const std::string& command,
        fw::Json args = fw::Json::object(), const std::string& webview = "content")
    {
        // The Invoke is built directly, with no access table in front of it. The name "notify"
        // goes to the notify spawner, and any other name goes to the clear spawner. The resolver
        // is returned at once; it settles later.
        auto resolver = std::make_shared<fw::testing::TestResolver>();
        fw::Invoke invoke { command, app->get_webview(webview), std::move(args), resolver };
        if (command == "notify")
            spawn_notify(app, std::move(invoke));
        else
            spawn_clear_notifications(app, std::move(invoke));
        return resolver;
    }
    // Calls and waits for the answer: "null", or the error's JSON text.
    std::string answer(const std::string& command, fw::Json args = fw::Json::object(),
        const std::string& webview = "content")
    {
        auto r = call(command, std::move(args), webview);
        // A false result means the resolver never settled. "(no answer)" is returned so that a
        // comparison against the expected text fails in a readable way.
        if (!r->wait())
            return "(no answer)";
        if (auto v = r->resolved())
            return v->dump();
        // A string rejection is returned as it is; any other JSON rejection is prefixed with
        // "error ".
        return r->rejected()->is_string() ? r->rejected()->get<std::string>()
                                          : "error " + r->rejected()->dump();
    }
    // The default path is JSON null, not an empty string.
    static fw::Json note(std::string title = "Hello", std::string body = "Body", fw::Json path = nullptr)
    {
        return fw::Json { { "title", title }, { "body", body }, { "path", path } };
    }
    std::size_t notify_calls()
    {
        // Each guarded field of the state pairs a lock with a value; counts are read under that
        // lock.
        std::lock_guard g(state->notify_limiter.lock);
        return state->notify_limiter.value.calls.size();
    }
    std::size_t pending_clicks()
    {
        std::lock_guard g(state->clicks.lock);
        return state->clicks.value.pending.size();
    }

    std::shared_ptr<fw::testing::TestApp> app;
    std::shared_ptr<Shell> shell;
    // Initialised before the constructor body runs, so app->manage(state) receives this object.
    std::shared_ptr<NotificationState> state = std::make_shared<NotificationState>();
    std::shared_ptr<fw::testing::NotificationCenterFake> centre;
    std::shared_ptr<fw::testing::DesktopNotifierFake> notifier;
    std::shared_ptr<fw::testing::TestWindow> main;
    std::shared_ptr<fw::testing::TestWebview> content, titlebar;
    std::filesystem::path click_file;
};

} // namespace tovra::testing
