// Which webview, on which page, may call which command: the built-in grants, and those the
// shell's setup adds.
#include "config/context.h"
#include "framework/access.h"
#include "framework/app.h"
#include "support/shell_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

fw::Caller caller(std::string webview, std::optional<std::string> url, std::string window = "main")
{
    fw::Caller c;
    c.webview_label = std::move(webview);
    c.window_label = std::move(window);
    if (url) {
        auto parsed = url::Url::parse(*url);
        EXPECT_TRUE(parsed.ok()) << *url;
        c.url = *parsed;
        c.local = fw::is_local_url(*parsed);
    }
    return c;
}

std::unique_ptr<fw::AccessTable> builtin_table()
{
    return fw::AccessTable::create(tovra::builtin_manifests(), tovra::builtin_capabilities()).value();
}

struct Case {
    const char* command;
    const char* webview;
    const char* url; // nullptr: no page URL known
    bool allowed;
};

void expect_cases(const fw::AccessTable& table, const std::vector<Case>& cases, const char* phase)
{
    for (const auto& c : cases) {
        auto result = table.check(
            c.command, caller(c.webview, c.url ? std::optional<std::string>(c.url) : std::nullopt));
        EXPECT_EQ(result.ok(), c.allowed)
            << phase << ": " << c.command << " from " << c.webview << " on " << (c.url ? c.url : "(none)");
        if (!result.ok()) {
            EXPECT_EQ(result.message(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

const char* const TITLEBAR_COMMANDS[] = {
    "app_menu",
    "update_apply",
    "plugin:window|close",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// The table of the shell as the program builds it, for the origin https://example.com: the
// built-in grants before the setup runs, and the setup's own for the page webview after.
TEST(AccessTable, DecisionsBeforeAndAfterTheRuntimeCapabilities)
{
    tovra::testing::ShellAppOptions options;
    options.origin = "https://example.com/";
    tovra::testing::ShellApp shell(options);
    const fw::AccessTable& table = *shell.app->context().access;
    const char* local_titlebar = "app://localhost/titlebar.html";
    const char* local_launcher = "app://localhost/index.html";

    std::vector<Case> builtin;
    for (const char* cmd : TITLEBAR_COMMANDS) {
        builtin.push_back({ cmd, "titlebar", local_titlebar, true });
        builtin.push_back({ cmd, "content", local_titlebar, false });
        builtin.push_back({ cmd, "titlebar2", local_titlebar, false });
        builtin.push_back({ cmd, "titlebar", "https://example.com/titlebar.html", false });
        builtin.push_back({ cmd, "titlebar", nullptr, false });
    }
    for (const char* cmd : { "notify", "clear_notifications", "shell_page" }) {
        builtin.push_back({ cmd, "content", "https://example.com/", false });
        builtin.push_back({ cmd, "content", local_launcher, false });
        builtin.push_back({ cmd, "titlebar", local_titlebar, false });
    }
    // Facility and framework commands nobody is granted; an unknown name neither.
    for (const char* cmd : { "plugin:dialog|message", "plugin:opener|open_url", "plugin:updater|check",
             "plugin:window|set_title", "plugin:event|listen", "plugin:window|minimize ", "nope" }) {
        builtin.push_back({ cmd, "titlebar", local_titlebar, false });
        builtin.push_back({ cmd, "content", "https://example.com/", false });
    }
    expect_cases(table, builtin, "built-in");

    ASSERT_TRUE(shell.start().ok());
    std::vector<Case> runtime = {
        { "notify", "content", "https://example.com/x", true },
        { "clear_notifications", "content", "https://example.com/a/b?c=d", true },
        { "notify", "content", "https://example.com:443/x", true },
        { "notify", "content", "https://example.com.evil/", false },
        { "notify", "content", "http://example.com/", false },
        { "notify", "content", "https://example.com:8443/", false },
        { "notify", "content", "https://example.com@evil.com/", false },
        { "notify", "content", "https://evil.com/https://example.com/", false },
        { "notify", "content", local_launcher, false }, // content-notify is remote only
        { "notify", "other", "https://example.com/x", false },
        { "shell_page", "content", "https://example.com/", true },
        { "shell_page", "content", local_launcher, true },
        { "shell_page", "content", "https://provider.example.net/login", false },
        { "shell_page", "titlebar", local_titlebar, false },
        // The page webview still gets none of the title bar's commands.
        { "app_menu", "content", local_launcher, false },
        { "update_apply", "content", local_launcher, false },
        { "update_apply", "content", "https://example.com/", false },
        { "plugin:dialog|message", "content", "https://example.com/", false },
        { "app_menu", "titlebar", local_titlebar, true },
    };
    expect_cases(table, runtime, "runtime");
}

TEST(AccessTable, WindowPatternsGrantEveryWebviewOfTheWindow)
{
    auto table = builtin_table();
    fw::Capability cap;
    cap.identifier = "by-window";
    cap.windows = { "tool-*" };
    cap.permissions = { "allow-notify" };
    ASSERT_TRUE(table->add_capability(cap).ok());
    EXPECT_TRUE(table->check("notify", caller("anything", "app://localhost/index.html", "tool-1")).ok());
    EXPECT_FALSE(table->check("notify", caller("anything", "app://localhost/index.html", "main")).ok());
}

TEST(AccessTable, AnUnknownPermissionOrManifestAddsNothing)
{
    auto table = builtin_table();
    for (auto bad : { "allow-nonexistent", "core:window:allow-fly", "nosuch:allow-notify", "allow-Notify" }) {
        fw::Capability cap;
        cap.identifier = "mixed";
        cap.webviews = { "content" };
        cap.permissions = { "allow-notify", bad };
        auto added = table->add_capability(cap);
        ASSERT_FALSE(added.ok()) << bad;
        EXPECT_NE(added.message().find(bad), std::string::npos) << added.message();
        // The good half of the capability was not added either.
        EXPECT_FALSE(table->check("notify", caller("content", "app://localhost/index.html")).ok());
    }
}

TEST(AccessTable, ADenyPermissionWinsOverAnAllow)
{
    auto table = builtin_table();
    fw::Capability deny;
    deny.identifier = "no-menu";
    deny.webviews = { "titlebar" };
    deny.permissions = { "deny-app-menu" };
    ASSERT_TRUE(table->add_capability(deny).ok());
    EXPECT_FALSE(table->check("app_menu", caller("titlebar", "app://localhost/titlebar.html")).ok());
    EXPECT_TRUE(table->check("update_apply", caller("titlebar", "app://localhost/titlebar.html")).ok());
}

TEST(AccessTable, TheAppManifestHoldsItsTenPermissions)
{
    auto manifests = tovra::builtin_manifests();
    auto app
        = std::find_if(manifests.begin(), manifests.end(), [](auto& m) { return m.key == "__app-acl__"; });
    ASSERT_NE(app, manifests.end());
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& p : app->permissions) {
        ASSERT_EQ(p.commands.size() + p.commands_denied.size(), 1u) << p.identifier;
        got.emplace_back(p.identifier, p.commands.empty() ? "!" + p.commands_denied[0] : p.commands[0]);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, std::string>> want = {
        { "allow-app-menu", "app_menu" },
        { "allow-clear-notifications", "clear_notifications" },
        { "allow-notify", "notify" },
        { "allow-shell-page", "shell_page" },
        { "allow-update-apply", "update_apply" },
        { "deny-app-menu", "!app_menu" },
        { "deny-clear-notifications", "!clear_notifications" },
        { "deny-notify", "!notify" },
        { "deny-shell-page", "!shell_page" },
        { "deny-update-apply", "!update_apply" },
    };
    EXPECT_EQ(got, want);
}

TEST(GlobMatch, Patterns)
{
    struct G {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        { "titlebar", "titlebar", true },
        { "titlebar", "titlebar2", false },
        { "titlebar", "Titlebar", false },
        { "titlebar", "", false },
        { "*", "", true },
        { "*", "anything", true },
        { "content-*", "content-1", true },
        { "content-*", "content", false },
        { "a?c", "abc", true },
        { "a?c", "ac", false },
        { "*bar*baz", "foobarquxbaz", true },
        { "*bar*baz", "foobarquxba", false },
        { "a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
        { "", "", true },
        { "", "x", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

} // namespace
