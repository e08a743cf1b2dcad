/*
 * Table-driven checks of the shell's policy helpers: origin comparison, scheme classes, URL
 * redaction for logs, launcher detection, target form-encoding, JS string quoting and path debug
 * form. It then checks download naming on a real temporary folder, including the files it reserves
 * and naming under several threads at once, and the download and microphone handlers. Those
 * handlers run against an in-memory webview whose shown page the test sets. lines_of turns
 * captured records into "LEVEL message" strings, so the level and text are checked together.
 */
#include "framework/log.h"
#include "framework/testing/testing.h"
#include "shell/policy.h"
#include "support/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace tovra {
namespace {

using ::testing::ElementsAre;

using testing::U;

// Every record as "LEVEL message", all on the shell's own target.
std::vector<std::string> lines_of(const fw::testing::LogCapture& log)
{
    // Indexed by the level's integer value, so the order here must match Level's enumerators:
    // Error, Warn, Info, Debug.
    static constexpr const char* NAMES[] = { "ERROR", "WARN", "INFO", "DEBUG" };
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        // Each record must come from the shell's own log target, not only the ones a test looks
        // at.
        EXPECT_EQ(r.target, "tovra_desktop_lib");
        out.push_back(std::string(NAMES[static_cast<int>(r.level)]) + " " + r.message);
    }
    return out;
}

// The default port equals an explicit 443, host case is ignored, IPv6 forms are normalized and a
// blob takes its inner origin. data, file, app and tovra URLs are never same-origin, not even with
// themselves.
TEST(SameOrigin, Table)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        { "https://app.example.com/x", "https://app.example.com:443/y?q#f", true },
        { "https://app.example.com/", "http://app.example.com/", false },
        { "https://app.example.com/", "https://app.example.com:8443/", false },
        { "https://app.example.com/", "https://APP.example.com/", true },
        { "https://app.example.com/", "https://other.example.com/", false },
        { "http://127.0.0.1:8080/", "http://127.0.0.1:8080/a", true },
        { "http://[::1]:80/", "http://[0:0::1]/", true },
        { "blob:https://app.example.com/uuid", "https://app.example.com/", true },
        { "data:text/plain,x", "data:text/plain,x", false },
        { "file:///tmp/a", "file:///tmp/a", false },
        { "app://localhost/index.html", "app://localhost/index.html", false },
        { "tovra://auth/verify-email", "tovra://auth/verify-email", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_origin(U(c.a), U(c.b)), c.same) << c.a << " vs " << c.b;
}

// Both the page on screen and the last finished load must be on the origin. A missing value on
// either side, or the launcher as the last load, fails.
TEST(PageOnOrigin, NeedsBothPageAndLastLoad)
{
    const auto origin = U("https://app.example.com/");
    const auto on = U("https://app.example.com/chat/1");
    const auto off = U("https://id.example.net/login");
    const auto launcher = U("app://localhost/index.html");
    EXPECT_TRUE(page_on_origin(on, on, origin));
    EXPECT_FALSE(page_on_origin(on, std::nullopt, origin)); // nothing finished loading yet
    EXPECT_FALSE(page_on_origin(std::nullopt, on, origin));
    EXPECT_FALSE(page_on_origin(on, launcher, origin));
    EXPECT_FALSE(page_on_origin(off, on, origin));
}

// http(s), about, blob, data and app stay in the webview; mailto and tel go outside; every other
// scheme shown is blocked.
TEST(ClassifyScheme, Table)
{
    struct Case {
        const char* url;
        SchemeClass cls;
    } cases[] = {
        { "https://x.example/", SchemeClass::Stay }, { "http://x.example/", SchemeClass::Stay },
        { "about:blank", SchemeClass::Stay }, { "blob:https://x.example/id", SchemeClass::Stay },
        { "data:text/html,hi", SchemeClass::Stay }, { "app://localhost/index.html", SchemeClass::Stay },
        { "mailto:a@example.com", SchemeClass::Outside }, { "tel:+4912345", SchemeClass::Outside },
        { "file:///etc/passwd", SchemeClass::Blocked }, { "tovra://auth/verify-email", SchemeClass::Blocked },
        { "javascript:alert(1)", SchemeClass::Blocked }, { "ftp://x.example/", SchemeClass::Blocked },
        { "HTTPS://x.example/", SchemeClass::Stay }, // the parser lower-cases the scheme
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_scheme(U(c.url)), c.cls) << c.url;
}

// Userinfo and the fragment are dropped, and a non-empty query becomes [redacted], even an empty
// "?". Under lowercase /chat/ or /spaces/ the next segment is redacted and the rest of the path is
// cut; "/chats/" and "/Chat/" are left as they are. The port is kept.
TEST(RedactUrl, Table)
{
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        { "https://user:pw@app.example.com/chat/c123?x=1#frag",
            "https://app.example.com/chat/[redacted]?[redacted]" },
        { "https://app.example.com/spaces/s1/items", "https://app.example.com/spaces/[redacted]" },
        { "https://app.example.com/chat/", "https://app.example.com/chat/" },
        { "https://app.example.com/spaces/", "https://app.example.com/spaces/" },
        { "https://app.example.com/chats/x", "https://app.example.com/chats/x" },
        { "https://app.example.com/Chat/x", "https://app.example.com/Chat/x" },
        { "https://app.example.com/a?", "https://app.example.com/a?[redacted]" },
        { "https://app.example.com/a#only", "https://app.example.com/a" },
        { "https://app.example.com/chat/x?", "https://app.example.com/chat/[redacted]?[redacted]" },
        { "mailto:someone@example.com?subject=secret", "mailto:someone@example.com?[redacted]" },
        { "tovra://auth/verify-email?token=x", "tovra://auth/verify-email?[redacted]" },
        { "https://app.example.com:8443/", "https://app.example.com:8443/" },
        { "data:text/plain,hello", "data:text/plain,hello" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_url(U(c.url)), c.logged) << c.url;
}

TEST(IsLauncherUrl, OnlyTheLocalPages)
{
    EXPECT_TRUE(is_launcher_url(U("app://localhost/index.html")));
    EXPECT_TRUE(is_launcher_url(U("app://localhost/index.html?to=%2Fchat%2F1")));
    EXPECT_FALSE(is_launcher_url(U("https://app.example.com/index.html")));
    // A development origin on localhost is the web app, not the launcher.
    EXPECT_FALSE(is_launcher_url(U("http://localhost:5173/")));
}

// The path plus "?" and the query (kept even when empty) is form-encoded and the fragment dropped.
// "%" is encoded again, so "%20" becomes "%2520". The parser turns the query's space into "%20"
// first. ".", "_", "-" and "*" stay as they are.
TEST(FormEncodeTarget, Table)
{
    struct Case {
        const char* url;
        const char* value;
    } cases[] = {
        { "https://app.example.com/spaces/s1?reminder=r1", "%2Fspaces%2Fs1%3Freminder%3Dr1" },
        { "https://app.example.com/spaces/s1", "%2Fspaces%2Fs1" },
        { "https://app.example.com/a?", "%2Fa%3F" },
        { "https://app.example.com/a%20b?x=a b#frag", "%2Fa%2520b%3Fx%3Da%2520b" },
        { "https://app.example.com/auth/verify-email?token=a.b_c-d*e",
            "%2Fauth%2Fverify-email%3Ftoken%3Da.b_c-d*e" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(form_encode_target(U(c.url)), c.value) << c.url;
}

TEST(JsString, Table)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        { "0.12.5", R"("0.12.5")" },
        { "say \"hi\"\nnow", R"("say \"hi\"\nnow")" },
        { "a\\b\tc\rd\be\ff", R"("a\\b\tc\rd\be\ff")" },
        { std::string("\x01\x1f", 2), R"("\u0001\u001f")" },
        { std::string("\0", 1), R"("\u0000")" },
        { "\x7f \xe2\x80\xa8 \xc3\xa9 </script>", "\"\x7f \xe2\x80\xa8 \xc3\xa9 </script>\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(js_string(c.in), c.out);
}

TEST(PathDebugForm, Table)
{
    EXPECT_EQ(path_debug_form(std::nullopt), "None");
    EXPECT_EQ(path_debug_form(std::filesystem::path("/home/u/Downloads/a b.pdf")),
        R"(Some("/home/u/Downloads/a b.pdf"))");
    EXPECT_EQ(path_debug_form(std::filesystem::path("/d/say \"hi\"\\x")), R"(Some("/d/say \"hi\"\\x"))");
    EXPECT_EQ(path_debug_form(std::filesystem::path("/d/a\nb\tc\x01")), R"(Some("/d/a\nb\tc\u{1}"))");
    EXPECT_EQ(
        path_debug_form(std::filesystem::path("/d/\xff\xc3(\xc3\xa9")), "Some(\"/d/\\xFF\\xC3(\xc3\xa9\")");
}

// Gives each test a fresh folder of its own. It is created by mkdtemp from a unique template and
// removed with all its contents on destruction.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-dl-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable buffer. It
        // returns the created folder's name.
        m_path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    // Writes one byte, so an existing file can later be told apart from a zero-byte name reserved
    // by download_destination.
    void touch(const std::string& name) const { std::ofstream(m_path / name) << "x"; }

private:
    std::filesystem::path m_path;
};

// The number goes before the last extension: "archive.tar.gz" becomes "archive.tar (1).gz". A
// dotfile or a name without an extension takes it at the end. An empty or ".." name falls back to
// "download", a trailing "/" or "/." uses the last real component, and an invalid byte becomes
// U+FFFD.
TEST(DownloadDestination, NumberedNames)
{
    TempDir dir;
    const auto& d = dir.path();
    struct Case {
        std::vector<std::string> existing;
        const char* proposed;
        const char* chosen;
    } cases[] = {
        { {}, "report.pdf", "report.pdf" },
        { { "report.pdf" }, "report.pdf", "report (1).pdf" },
        { { "report.pdf", "report (1).pdf" }, "report.pdf", "report (2).pdf" },
        { { "archive.tar.gz" }, "archive.tar.gz", "archive.tar (1).gz" },
        { { ".profile" }, ".profile", ".profile (1)" },
        { { "README" }, "README", "README (1)" },
        { { "name." }, "name.", "name (1)." },
        { {}, "", "download" },
        { {}, "sub/..", "download" },
        { { "download" }, "..", "download (1)" },
        { {}, "some/dir/file.txt/", "file.txt" },
        { {}, "some/dir/file.txt/.", "file.txt" },
        { {}, "a\xff.txt", "a\xef\xbf\xbd.txt" },
    };
    for (const auto& c : cases) {
        for (const auto& e : c.existing)
            dir.touch(e);
        auto chosen = download_destination(d, c.proposed);
        EXPECT_EQ(chosen.path, d / c.chosen) << c.proposed;
        // The name is held by an empty file of its own; the others are left as they were.
        EXPECT_TRUE(chosen.reserved) << c.proposed;
        EXPECT_EQ(std::filesystem::file_size(chosen.path), 0u) << c.proposed;
        for (const auto& e : c.existing)
            EXPECT_EQ(std::filesystem::file_size(d / e), 1u) << e;
        // Each case removes its chosen file and the files it made, so the next case starts from an
        // empty folder.
        std::filesystem::remove(chosen.path);
        for (const auto& e : c.existing)
            std::filesystem::remove(d / e);
    }
}

// Anything at a name takes it, a link to nowhere too: writing the download through it would
// make a file wherever the link points.
TEST(DownloadDestination, ALinkToNowhereKeepsItsName)
{
    TempDir dir;
    // A dangling link occupies "report.pdf". Reserving the name must not create a file through it,
    // so "nowhere" must still not exist afterwards.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "report.pdf");
    auto chosen = download_destination(dir.path(), "report.pdf");
    EXPECT_EQ(chosen.path, dir.path() / "report (1).pdf");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// A folder that can't be made or written to: the name is chosen as before, unreserved, and
// the download fails on its own.
TEST(DownloadDestination, UnreservedWhereNothingCanBeMade)
{
    TempDir dir;
    dir.touch("file");
    // The parent "file" is a regular file, so "sub" cannot be created. The first name is returned
    // unnumbered and unreserved.
    auto chosen = download_destination(dir.path() / "file" / "sub", "report.pdf");
    EXPECT_EQ(chosen.path, dir.path() / "file" / "sub" / "report.pdf");
    EXPECT_FALSE(chosen.reserved);
}

// Many downloads of one name choosing at the same moment each get a name of their own.
TEST(DownloadDestination, NamesChosenAtOnceAreDistinct)
{
    TempDir dir;
    constexpr int THREADS = 8, EACH = 8;
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::vector<std::filesystem::path> chosen;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            {
                std::unique_lock l(lock);
                go.wait(l, [&] { return started; });
            }
            for (int i = 0; i < EACH; ++i) {
                auto c = download_destination(dir.path(), "report.pdf");
                std::lock_guard l(lock);
                chosen.push_back(c.path);
            }
        });
    }
    {
        std::lock_guard l(lock);
        started = true;
    }
    go.notify_all();
    for (auto& t : threads)
        t.join();
    std::set<std::filesystem::path> names(chosen.begin(), chosen.end());
    EXPECT_EQ(names.size(), std::size_t(THREADS * EACH));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), THREADS * EACH);
}

// The webview of an in-memory app, showing `page`; without one, it can't tell what it shows.
struct PageWebview {
    // Builds an in-memory app with a "main" window and a "content" webview added to it. The
    // EXPECTs report a failed step, but construction carries on.
    PageWebview()
    {
        fw::WindowConfig window;
        window.label = "main";
        auto main = app->create_window(window);
        EXPECT_TRUE(main.ok());
        fw::WebviewConfig content;
        content.label = "content";
        if (main) {
            EXPECT_TRUE(app->add_webview(main.value(), std::move(content), {}, {}).ok());
        }
        webview = app->webview("content");
    }
    // Without a page, a failure is set on "url" so the webview cannot report what it shows.
    // Otherwise that failure is cleared, and the page is started and committed so the webview
    // reports it.
    void show(const std::optional<url::Url>& page)
    {
        if (!page) {
            webview->set_failure("url", "none");
            return;
        }
        webview->clear_failure("url");
        webview->page_load(fw::PageLoadEvent::Started, *page);
        webview->commit(*page);
    }
    std::shared_ptr<fw::testing::TestApp> app
        = fw::testing::build(fw::Builder({ "test" }), fw::testing::make_test_context());
    std::shared_ptr<fw::testing::TestWebview> webview;
};

TEST(HandleDownload, DestinationsAndLogLines)
{
    TempDir dir;
    dir.touch("report.pdf");
    PageWebview page;
    auto& webview = *page.webview;
    Shell shell(U("https://app.example.com/"), false);
    fw::testing::LogCapture log;
    const auto link = U("https://app.example.com/files/report.pdf?sig=abc");
    const fw::PageRequest from_origin { fw::PageRequest::From::Top, U("https://app.example.com/"), {}, {} };

    // handle_download rewrites `proposed` through the event's pointer. The event counts as
    // reserved only when a folder was given and the final path lies under it, for example false
    // for /var/tmp.
    auto requested = [&](std::optional<std::filesystem::path> download_dir, std::filesystem::path proposed) {
        fw::DownloadEvent ev { fw::DownloadEvent::Kind::Requested, link, &proposed, std::nullopt, false,
            from_origin };
        EXPECT_TRUE(handle_download(download_dir, shell, webview, ev));
        EXPECT_EQ(
            ev.reserved, download_dir.has_value() && proposed.string().starts_with(download_dir->string()));
        return proposed;
    };
    EXPECT_EQ(requested(dir.path(), "report.pdf"), dir.path() / "report (1).pdf");
    EXPECT_EQ(requested(dir.path(), "/var/tmp/report.pdf"), "/var/tmp/report.pdf");
    EXPECT_EQ(requested(std::nullopt, "report.pdf"), "report.pdf");

    fw::DownloadEvent done { fw::DownloadEvent::Kind::Finished, link, nullptr, dir.path() / "report (1).pdf",
        true };
    EXPECT_TRUE(handle_download(dir.path(), shell, webview, done));
    fw::DownloadEvent failed { fw::DownloadEvent::Kind::Finished, link, nullptr, std::nullopt, false };
    EXPECT_TRUE(handle_download(dir.path(), shell, webview, failed));

    const std::string shown = "https://app.example.com/files/report.pdf?[redacted]";
    EXPECT_THAT(lines_of(log),
        ElementsAre("INFO download started: " + shown + " -> " + (dir.path() / "report (1).pdf").string(),
            "INFO download started: " + shown + " -> /var/tmp/report.pdf",
            "INFO download started: " + shown + " -> report.pdf",
            "INFO download finished (success=true): " + shown + " -> Some(\""
                + (dir.path() / "report (1).pdf").string() + "\")",
            "INFO download finished (success=false): " + shown + " -> None"));
}

// Files are saved when the app, the origin's page or the user asked; another site's page or
// frame gets nothing, and one line for its page.
TEST(HandleDownload, OnlyTheOriginsPageSavesWithoutAGesture)
{
    TempDir dir;
    PageWebview page;
    Shell shell(U("https://app.example.com/"), false);
    fw::testing::LogCapture log;
    using From = fw::PageRequest::From;
    const auto on_origin = U("https://app.example.com/chat/c1");
    const auto elsewhere = U("https://elsewhere.example/");
    struct Case {
        const char* what;
        fw::PageRequest request;
        bool saved;
    } cases[] = {
        { "the origin's page", { From::Top, on_origin, {}, {} }, true },
        { "the app", { From::App, {}, {}, {} }, true },
        { "a frame of another site", { From::Other, on_origin, {}, {} }, false },
        { "the frame, with a gesture", { From::Other, on_origin, 1, {} }, true },
        { "another site's page", { From::Top, elsewhere, {}, {} }, false },
        { "another site's page, with a gesture", { From::Top, elsewhere, 2, {} }, true },
    };
    std::size_t saved = 0;
    for (const auto& c : cases) {
        std::filesystem::path proposed = "f.txt";
        fw::DownloadEvent ev { fw::DownloadEvent::Kind::Requested, U("blob:https://x.example/1"), &proposed,
            std::nullopt, false, c.request };
        EXPECT_EQ(handle_download(dir.path(), shell, *page.webview, ev), c.saved) << c.what;
        saved += c.saved;
        EXPECT_EQ(std::size_t(std::distance(std::filesystem::directory_iterator(dir.path()), {})), saved)
            << c.what << ": a refused download takes no name";
    }
    EXPECT_EQ(log.matching("download refused: no user gesture").size(), 1u);
}

// The microphone is allowed only when the shown page and the last finished load are both on the
// origin; each decision is logged at INFO or WARN. Camera and geolocation always get the platform
// default, with one INFO line each.
TEST(HandlePermission, MicrophoneOnlyWhileThePageAndTheLastLoadAreOnTheOrigin)
{
    const auto on = U("https://app.example.com/chat/1");
    const auto home = U("https://app.example.com/");
    const auto off = U("https://id.example.net/");
    const auto launcher = U("app://localhost/index.html");
    // An empty page makes show() set the "url" failure, so the webview cannot report what it
    // shows.
    const std::optional<url::Url> none;
    struct Case {
        std::optional<url::Url> page, last;
        fw::PermissionResponse answer;
    } cases[] = {
        { none, none, fw::PermissionResponse::Deny }, // nothing shown or loaded yet
        { on, none, fw::PermissionResponse::Deny }, // its load has not finished
        { launcher, launcher, fw::PermissionResponse::Deny }, { on, home, fw::PermissionResponse::Allow },
        { off, on, fw::PermissionResponse::Deny }, // another site whose load went unreported
        { on, off, fw::PermissionResponse::Deny },
        { none, on, fw::PermissionResponse::Deny }, // the webview cannot say what it shows
    };
    Shell shell(home, false);
    PageWebview page;
    auto& webview = *page.webview;
    fw::testing::LogCapture log;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        page.show(c.page);
        shell.last_load.set(c.last);
        EXPECT_EQ(handle_permission(shell, webview, fw::PermissionKind::Microphone), c.answer)
            << (c.page ? c.page->href() : "no page") << " after " << (c.last ? c.last->href() : "no load");
        expected.push_back(c.answer == fw::PermissionResponse::Allow
                ? "INFO microphone granted to the Tovra origin"
                : "WARN microphone denied: the page is not on the Tovra origin");
    }
    page.show(on);
    shell.last_load.set(on);
    EXPECT_EQ(handle_permission(shell, webview, fw::PermissionKind::Camera), fw::PermissionResponse::Default);
    EXPECT_EQ(
        handle_permission(shell, webview, fw::PermissionKind::Geolocation), fw::PermissionResponse::Default);
    expected.push_back("INFO permission Camera left to the platform default");
    expected.push_back("INFO permission Geolocation left to the platform default");
    EXPECT_EQ(lines_of(log), expected);
}

} // namespace
} // namespace tovra
