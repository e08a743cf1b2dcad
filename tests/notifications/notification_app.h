// The shell as the program builds it (ShellApp: the real builder, context and setup) with
// the two notification fakes and the wall clock at NOW_SECS, and the page's side of the
// notification commands.
#pragma once

#include "notifications/notification_state.h"
#include "support/shell_app.h"
#include "support/url.h"

namespace tovra::testing {

constexpr uint64_t NOW_SECS = 1'700'000'000;

struct NotificationApp : ShellApp {
    // Not started when `started` is false: a test may change the fakes or the files first.
    explicit NotificationApp(bool started = true)
        : ShellApp(options())
    {
        if (started) {
            EXPECT_TRUE(start().ok());
        }
    }
    ~NotificationApp() { EXPECT_TRUE(app->wait_idle()); }
    static ShellAppOptions options()
    {
        ShellAppOptions o;
        o.notifications = true;
        o.wall_secs = NOW_SECS;
        return o;
    }

    // Where setup keeps the click map.
    std::filesystem::path click_file() { return data_dir() / CLICK_FILE_NAME; }
    NotificationState& state()
    {
        auto s = app->try_state<NotificationState>();
        EXPECT_TRUE(s) << "set up by the click-map step";
        return *s;
    }

    // "content" shows a page of the origin that has finished loading.
    void on_origin(std::string_view page = "https://app.example.com/chat/c1") { content()->load(U(page)); }
    // "content" shows a page whose load committed and has not finished.
    void loading(std::string_view page)
    {
        content()->page_load(fw::PageLoadEvent::Started, U(page));
        content()->commit(U(page));
    }

    // The command as the page in "content" (or another webview) sends it: through the page
    // bridge's dispatch, the access table first.
    std::shared_ptr<fw::testing::TestResolver> send(const std::string& command,
        fw::Json args = fw::Json::object(), const std::string& webview = "content")
    {
        return app->invoke(webview, command, std::move(args));
    }
    // Grants both commands to every webview on the app's local pages too, which the shell
    // never does: the handlers' own gates are then all that stands in the way.
    void grant_on_local_pages()
    {
        fw::Capability wider;
        wider.identifier = "test-local-pages";
        wider.local = true;
        wider.webviews = { "*" };
        wider.permissions = { "allow-notify", "allow-clear-notifications" };
        EXPECT_TRUE(app->access().add_capability(wider).ok());
    }
    // Sends and waits for the answer: "null", or the error's JSON text. The main thread
    // runs meanwhile, as the event loop would: the centre shows from there.
    std::string answer(const std::string& command, fw::Json args = fw::Json::object(),
        const std::string& webview = "content")
    {
        auto r = send(command, std::move(args), webview);
        if (!app->drain_until([&] { return r->settled(); }))
            return "(no answer)";
        if (auto v = r->resolved())
            return v->dump();
        return r->rejected()->is_string() ? r->rejected()->get<std::string>()
                                          : "error " + r->rejected()->dump();
    }
    static fw::Json note(std::string title = "Hello", std::string body = "Body", fw::Json path = nullptr)
    {
        return fw::Json { { "title", title }, { "body", body }, { "path", path } };
    }
    std::size_t notify_calls()
    {
        std::lock_guard g(state().notify_limiter.lock);
        return state().notify_limiter.value.calls.size();
    }
    std::size_t pending_clicks() { return state().clicks.get().pending.size(); }
    void add_click(PendingClick click)
    {
        std::lock_guard g(state().clicks.lock);
        state().clicks.value.pending.push_back(std::move(click));
    }
};

} // namespace tovra::testing
