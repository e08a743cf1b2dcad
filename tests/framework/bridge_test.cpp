// The page bridge's decisions (framework/bridge.cpp) on the in-memory backend: the caller is
// the document that sent the call, the arguments are read only once it may call, and
// arguments over the bound are refused with one warning per page load.
#include "framework/access.h"
#include "framework/bridge.h"
#include "framework/testing/testing.h"
#include "support/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovra::testing::U;

constexpr const char* ORIGIN = "https://app.example.com/";

// "content" may call "notify" on the origin's pages only, and "page" on its local pages too;
// the access table denies "banned" there whatever else allows it. Two grants look at the
// path: "admin" is allowed under /admin/ only, and "page" is denied on the origin's root page.
fw::Context bridge_context()
{
    std::vector<fw::Permission> permissions = {
        { "allow-notify", { "notify" }, {} },
        { "allow-page", { "page" }, {} },
        { "deny-page", {}, { "page" } },
        { "allow-admin", { "admin" }, {} },
        { "allow-banned", { "banned" }, {} },
        { "deny-banned", {}, { "banned" } },
    };
    auto remote = [](std::string url, std::vector<std::string> permissions) {
        fw::Capability c;
        c.identifier = url;
        c.local = false;
        c.webviews = { "content" };
        c.remote_urls = { std::move(url) };
        c.permissions = std::move(permissions);
        return c;
    };
    fw::Capability local;
    local.identifier = "local";
    local.webviews = { "content" };
    local.permissions = { "allow-page" };
    return fw::testing::make_test_context({ { "__app-acl__", permissions } },
        {
            remote(
                "https://app.example.com/*", { "allow-notify", "allow-page", "allow-banned", "deny-banned" }),
            local,
            remote("https://app.example.com/admin/*", { "allow-admin" }),
            remote("https://app.example.com", { "deny-page" }),
        });
}

struct Bridge : ::testing::Test {
    Bridge()
    {
        fw::Builder builder({ "test" });
        builder.invoke_handler([this](const fw::AppHandle&, const fw::Invoke& invoke) {
            seen.push_back(invoke.command + " from " + (invoke.page ? invoke.page->href() : "none"));
            invoke.resolver->resolve(invoke.args);
            return true;
        });
        builder.setup([](const fw::AppHandle& app) -> fw::Result<void> {
            fw::WindowConfig window;
            window.label = "main";
            auto main = app->create_window(window);
            if (!main)
                return main.error();
            fw::WebviewConfig content;
            content.label = "content";
            content.url = fw::WebviewUrl::app("index.html");
            auto added = app->add_webview(main.value(), std::move(content), {}, { 800, 600 });
            if (!added)
                return added.error();
            return {};
        });
        app = fw::testing::build(std::move(builder), bridge_context());
        EXPECT_TRUE(app && app->start().ok());
        content = app->webview("content");
    }

    std::string refusal(const std::shared_ptr<fw::testing::TestResolver>& r)
    {
        auto e = r->rejected();
        return e ? e->get<std::string>() : "answered";
    }

    std::shared_ptr<fw::testing::TestApp> app;
    std::shared_ptr<fw::testing::TestWebview> content;
    std::vector<std::string> seen;
};

TEST_F(Bridge, TheCallerIsTheDocumentThatSentTheCall)
{
    content->load(U(ORIGIN));
    EXPECT_TRUE(app->invoke("content", "notify", fw::Json::object())->resolved());

    // The shell sends the webview to the origin while another site's document is on screen:
    // the webview is on its way to the origin, but that site is still the caller.
    content->load(U("https://evil.example/"));
    (void)content->navigate(U(ORIGIN));
    EXPECT_EQ(
        refusal(app->invoke("content", "notify", fw::Json::object())), "Command notify not allowed by ACL");

    // A call of the site's that reaches the app only once the origin's page has committed is
    // still the site's, and one the origin's page sent before the webview left it is the origin's.
    content->load(U(ORIGIN));
    EXPECT_EQ(refusal(app->invoke_from("content", U("https://evil.example/"), "notify", fw::Json::object())),
        "Command notify not allowed by ACL");
    content->load(U("https://evil.example/"));
    EXPECT_TRUE(app->invoke_from("content", U(ORIGIN), "notify", fw::Json::object())->resolved());
    // A document whose URL could not be read is no one's.
    EXPECT_EQ(refusal(app->invoke_from("content", std::nullopt, "page", fw::Json::object())),
        "Command page not allowed by ACL");
    EXPECT_THAT(
        seen, ElementsAre("notify from " + std::string(ORIGIN), "notify from " + std::string(ORIGIN)));
}

// What a document is told holds on every URL it can take without becoming another document:
// a command whose verdict depends on the path is left to each call.
TEST_F(Bridge, TheDocumentLearnsWhatItMayCallWhateverItsPath)
{
    using Names = std::vector<std::string>;
    struct Case {
        std::optional<std::string> document;
        Names allowed;
        Names by_path;
    } cases[] = {
        // "banned" is denied on every path; "admin" and "page" depend on it.
        { "https://app.example.com/chat/1", { "notify" }, { "admin", "page" } },
        { "https://app.example.com/admin/x?y", { "notify" }, { "admin", "page" } },
        { "app://localhost/index.html", { "page" }, {} },
        // Grants that look at paths, but of another origin.
        { "https://evil.example/admin/x", {}, {} },
        { "https://app.example.com.evil/admin/x", {}, {} },
        { std::nullopt, {}, {} },
    };
    for (const auto& c : cases) {
        std::optional<url::Url> document;
        if (c.document)
            document = U(*c.document);
        auto rights = app->bridge_rights("content", document);
        EXPECT_EQ(rights.allowed, c.allowed) << c.document.value_or("none");
        EXPECT_EQ(rights.by_path, c.by_path) << c.document.value_or("none");
    }
    auto other = app->bridge_rights("nothing", U(ORIGIN));
    EXPECT_THAT(other.allowed, IsEmpty());
    EXPECT_THAT(other.by_path, IsEmpty());

    // The app decides those per call, by the URL the call carries.
    struct Call {
        const char* document;
        const char* command;
        bool allowed;
    } calls[] = {
        { "https://app.example.com/admin/x?y", "admin", true },
        { "https://app.example.com/chat/1", "admin", false },
        { "https://app.example.com/chat/1", "page", true },
        { "https://app.example.com/", "page", false },
        { "https://app.example.com/", "banned", false },
    };
    for (const auto& c : calls) {
        auto answer = app->invoke_from("content", U(c.document), c.command, fw::Json::object());
        EXPECT_EQ(answer->resolved().has_value(), c.allowed) << c.command << " from " << c.document;
        if (!c.allowed) {
            EXPECT_EQ(refusal(answer), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST_F(Bridge, ArgumentsAreReadOnlyOnceTheCallerMayCall)
{
    content->load(U("https://evil.example/"));
    bool read = false;
    fw::BridgeCall call;
    call.document = U("https://evil.example/");
    call.id = 1;
    call.command = "notify";
    call.args_text = [&] {
        read = true;
        return std::string("{}");
    };
    auto resolver = std::make_shared<fw::testing::TestResolver>();
    fw::dispatch_bridge_call(
        *app, content, std::move(call), app->spec().invoke_handler, resolver, content->bridge_warned());
    EXPECT_EQ(refusal(resolver), "Command notify not allowed by ACL");
    EXPECT_FALSE(read);
}

TEST_F(Bridge, OversizeArgumentsAreRefusedWithOneWarningAPageLoad)
{
    fw::testing::LogCapture log;
    content->load(U(ORIGIN));
    const fw::Json big = { { "s", std::string(fw::MAX_BRIDGE_MESSAGE, 'x') } };
    const std::size_t bytes = big.dump().size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(refusal(app->invoke("content", "notify", big)), fw::oversize_refusal(bytes));
    EXPECT_EQ(refusal(app->invoke("content", "notify", big)),
        "message too large: " + std::to_string(bytes) + " bytes (at most 1048576)");
    // Of the bound exactly: through.
    const fw::Json just = { { "s", std::string(fw::MAX_BRIDGE_MESSAGE - 8, 'x') } };
    EXPECT_TRUE(app->invoke("content", "notify", just)->resolved());
    // A caller without the right gets the access table's refusal whatever it sent.
    EXPECT_EQ(refusal(app->invoke_from("content", U("https://evil.example/"), "notify", big)),
        "Command notify not allowed by ACL");
    const std::string warning = "page bridge: refused a call of " + std::to_string(bytes)
        + " bytes (at most 1048576); not logged again until another page loads";
    EXPECT_THAT(log.messages(), ElementsAre(warning));
    content->load(U(ORIGIN));
    (void)app->invoke("content", "notify", big);
    (void)app->invoke("content", "notify", big);
    EXPECT_THAT(log.messages(), ElementsAre(warning, warning));
}

} // namespace
