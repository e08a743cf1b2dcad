// Update checks, the menu item, the prompt and the install, on the in-memory backend with
// a scripted update facility and dialogs.
#include "framework/updater.h"
#include "shell/i18n.h"
#include "support/files.h"
#include "support/shell_app.h"
#include "update/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace tovra::update {
namespace {

using fw::testing::DownloadScript;
using fw::testing::UpdaterFake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovra::testing::read_file;
using tovra::testing::write_file;
using namespace std::chrono_literals;

// ---- tables ----------------------------------------------------------------------------

TEST(UpdateProgress, ReportsOnlyChangedStages)
{
    using S = std::optional<uint8_t>;
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
        std::optional<uint64_t> size;
        std::vector<S> reports; // the percentages reported, in order
    };
    const Case cases[] = {
        { "1000 bytes in pieces of 400", { 400, 400, 200 }, 1000, { 40, 80, 100 } },
        { "no Content-Length", { 400, 400, 200 }, std::nullopt, { std::nullopt } },
        { "Content-Length 0", { 400, 400, 200 }, 0, { std::nullopt } },
        { "more than announced", { 400, 400, 400 }, 500, { 80, 100 } },
        { "small pieces repeat a percentage", { 1, 1, 1, 997 }, 1000, { 0, 100 } },
    };
    for (const auto& c : cases) {
        DownloadProgress progress { nullptr, 0, std::nullopt };
        std::vector<S> got;
        for (auto n : c.pieces)
            if (auto stage = progress_step(progress, n, c.size)) {
                EXPECT_EQ(stage->kind, UpdateStage::Kind::Downloading) << c.name;
                got.push_back(stage->percent);
            }
        EXPECT_EQ(got, c.reports) << c.name;
    }
}

TEST(UpdateProgress, AtMost101ReportsPerDownload)
{
    DownloadProgress progress { nullptr, 0, std::nullopt };
    int reports = 0;
    for (int i = 0; i < 5000; ++i)
        if (progress_step(progress, 1, 4000))
            ++reports;
    EXPECT_EQ(reports, 101); // 0 .. 100
    EXPECT_EQ(progress.received_bytes, 5000u);
    EXPECT_EQ(progress.last_reported, UpdateStage::downloading(100));
}

// ---- the subsystem on the testing backend ------------------------------------------------

// The shell as users run it, with the update check's server and the dialogs scripted.
class UpdateFlow : public ::testing::Test, protected tovra::testing::ShellApp {
protected:
    void SetUp() override
    {
        unsetenv("TOVRA_UPDATE_URL");
        ASSERT_TRUE(start().ok());
        pending = app->try_state<Pending>();
        ASSERT_TRUE(pending);
        ASSERT_TRUE(app->wait_idle());
        ASSERT_TRUE(app_menu() && tray_menu());
        app_menu_built = app_menu()->describe();
        tray_menu_built = tray_menu()->describe();
    }

    // One pass of the check loop at its time, then the main thread's share of it.
    void first_pass()
    {
        app->advance(20s);
        app->drain();
    }
    void next_pass()
    {
        app->advance(6h);
        app->drain();
    }
    void settle()
    {
        ASSERT_TRUE(app->wait_idle());
        app->drain();
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& r : logs.records())
            if (r.target == "tovra_desktop_lib::update")
                out.push_back(r.message);
        return out;
    }
    std::filesystem::path marker() { return *prompt_marker_path(app); }
    // A menu as the setup built it, with the update item and its separator on top.
    static std::vector<std::string> with_update(const std::string& label, std::vector<std::string> built)
    {
        built.insert(built.begin(), { "update:" + label, "-" });
        return built;
    }

    std::shared_ptr<Pending> pending;
    std::vector<std::string> app_menu_built, tray_menu_built;
};

TEST_F(UpdateFlow, ChecksTwentySecondsAfterStartThenEverySixHours)
{
    app->advance(19s);
    EXPECT_EQ(updater->checks(), 0);
    app->advance(1s);
    EXPECT_EQ(updater->checks(), 1);
    EXPECT_THAT(lines(), ElementsAre("update check: 0.12.5 is the latest"));
    app->advance(6h - 1s);
    EXPECT_EQ(updater->checks(), 1);
    app->advance(1s);
    EXPECT_EQ(updater->checks(), 2);

    updater->set_check(fw::fail("could not fetch the update manifest: no route"));
    next_pass();
    EXPECT_EQ(lines().back(), "update check failed: could not fetch the update manifest: no route");
    // Nothing found: no menu item, no stage.
    EXPECT_EQ(app_menu()->describe(), app_menu_built);
    EXPECT_EQ(pending->ui.get(), std::nullopt);
}

TEST_F(UpdateFlow, VersionsThatAreNotNewerAreTheLatest)
{
    for (const char* v : { "0.12.5", "0.12.4", "0.12.5.1", "0.13.0-beta.1" }) {
        logs.clear();
        updater->set_check(std::optional<fw::UpdateInfo>(updater->update(v)));
        check_pass(app);
        EXPECT_THAT(lines(), ElementsAre("update check: 0.12.5 is the latest")) << v;
    }
    app->drain();
    EXPECT_EQ(pending->version.get(), std::nullopt);
    EXPECT_THAT(dialogs->shown(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(UpdateFlow, AnnouncesOncePromptsOnceAndAnswersLater)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    first_pass();

    EXPECT_THAT(lines(),
        ElementsAre(
            "update available: 0.13.0", "update notice for 0.13.0: install in place", "update ui: ready"));
    EXPECT_EQ(pending->version.get(), "0.13.0");
    EXPECT_EQ(pending->ui.get(), UpdateStage::ready());
    EXPECT_EQ(app_menu()->describe(), with_update("Update Tovra (0.13.0)", app_menu_built));
    EXPECT_EQ(tray_menu()->describe(), with_update("Update Tovra (0.13.0)", tray_menu_built));
    EXPECT_EQ(read_file(marker()), "0.13.0");
    auto shown = dialogs->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Tovra");
    EXPECT_EQ(shown[0].message, "A new version of Tovra is available (0.13.0).");
    EXPECT_EQ(shown[0].ok_label, "Update and restart");
    EXPECT_EQ(shown[0].cancel_label, "Later");

    // The same version again: nothing visible changes.
    logs.clear();
    next_pass();
    EXPECT_THAT(
        lines(), ElementsAre("update available: 0.13.0", "update notice for 0.13.0: install in place"));
    EXPECT_EQ(app_menu()->describe(), with_update("Update Tovra (0.13.0)", app_menu_built));
    EXPECT_EQ(dialogs->shown().size(), 1u);

    logs.clear();
    ASSERT_TRUE(dialogs->later());
    settle();
    EXPECT_THAT(lines(), ElementsAre("update notice: later"));
    EXPECT_EQ(updater->downloads(), 0);
    EXPECT_FALSE(pending->installing.load());
}

TEST_F(UpdateFlow, MarkerRules)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    std::filesystem::create_directories(marker().parent_path());

    // Trimmed match: no prompt, the file is left alone.
    write_file(marker(), "0.13.0\n");
    check_pass(app);
    app->drain();
    EXPECT_EQ(dialogs->shown().size(), 0u);
    EXPECT_EQ(read_file(marker()), "0.13.0\n");

    // Another version: prompt, and the marker now holds this one.
    write_file(marker(), "0.12.9");
    check_pass(app);
    app->drain();
    EXPECT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(read_file(marker()), "0.13.0");

    // Not UTF-8: unreadable, so it prompts again.
    write_file(marker(), "0.13.0\xff");
    check_pass(app);
    app->drain();
    EXPECT_EQ(dialogs->shown().size(), 2u);

    // No configuration directory: every pass that finds the version prompts.
    app->paths().set(fw::testing::TestPaths::Dir::Config, std::nullopt);
    check_pass(app);
    check_pass(app);
    app->drain();
    EXPECT_EQ(dialogs->shown().size(), 4u);
}

TEST_F(UpdateFlow, AMarkerThatIsNoFileEndsNoPass)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    // A directory, a loop of links, a pipe without a writer, a huge file: each reads as no
    // marker, so the user is asked again; the write fails quietly; the loop goes on.
    std::filesystem::create_directories(marker());
    first_pass();
    EXPECT_EQ(dialogs->shown().size(), 1u);
    std::filesystem::remove(marker());
    std::filesystem::create_symlink("update-prompted", marker());
    next_pass();
    EXPECT_EQ(dialogs->shown().size(), 2u);
    std::filesystem::remove(marker());
    ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0);
    next_pass();
    EXPECT_EQ(dialogs->shown().size(), 3u);
    std::filesystem::remove(marker());
    write_file(marker(), "0.13.0" + std::string(1'000'000, ' '));
    next_pass();
    EXPECT_EQ(dialogs->shown().size(), 4u);
    EXPECT_EQ(read_file(marker()), "0.13.0"); // replaced whole
    next_pass();
    EXPECT_EQ(updater->checks(), 5);
    EXPECT_EQ(dialogs->shown().size(), 4u);
    EXPECT_TRUE(logs.matching("ended with an error").empty());
}

TEST_F(UpdateFlow, AcceptingInstallsAndRestarts)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    updater->set_download({ { 400, 400, 200 }, 1000, std::nullopt });
    first_pass();
    logs.clear();

    ASSERT_TRUE(dialogs->accept());
    settle();
    EXPECT_THAT(lines(),
        ElementsAre("update notice: accepted", "update ui: downloading", "update ui: installing",
            "update ui: restarting", "update installed; restarting"));
    EXPECT_EQ(updater->installed_version(), "0.13.0");
    EXPECT_EQ(updater->checks(), 2); // the install fetched the manifest again
    EXPECT_EQ(app->restarts(), 1);
    EXPECT_TRUE(pending->installing.load()); // stays set until the process is replaced
    EXPECT_EQ(pending->ui.get(), UpdateStage::restarting());
    EXPECT_THAT(opener->opened(), IsEmpty());
}

TEST_F(UpdateFlow, TheRestartKeepsAWindowInTheTrayThere)
{
    struct Case {
        const char* name;
        bool tray;
        bool shown;
        bool minimized;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "hidden in the tray", true, false, false, { "--in-tray" } },
        { "on screen", true, true, false, {} },
        { "minimized", true, true, true, {} },
        { "hidden, with no tray icon", false, false, false, {} },
    };
    auto main = window();
    for (const auto& c : cases) {
        shell->tray_present = c.tray;
        ASSERT_TRUE(c.shown ? main->show() : main->hide());
        main->set_minimized(c.minimized);
        EXPECT_EQ(restart_args(app), c.args) << c.name;
    }

    // The install asks for its restart with them.
    shell->tray_present = true;
    main->set_minimized(false);
    ASSERT_TRUE(main->hide());
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    updater->set_download({ { 1000 }, 1000, std::nullopt });
    start_install(app);
    settle();
    EXPECT_THAT(app->restart_args(), ElementsAre(ElementsAre("--in-tray")));
}

TEST_F(UpdateFlow, ASecondRequestDuringAnInstallIsRefused)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    updater->hold_download();
    start_install(app);
    ASSERT_TRUE(updater->wait_download_held());
    start_install(app); // e.g. the menu item again
    on_prompt_answer(app, { fw::DialogAnswer::Kind::Custom, "Update and restart" });
    auto got = lines();
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("update: already under way")), 2);
    updater->release_download();
    settle();
    EXPECT_EQ(updater->downloads(), 1);
    EXPECT_EQ(app->restarts(), 1);
    // Started before any version was known: downloading is logged (the old stage was none).
    EXPECT_EQ(lines()[0], "update ui: downloading");
}

TEST_F(UpdateFlow, ANewerVersionFoundDuringAnInstall)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    first_pass();
    updater->hold_download();
    ASSERT_TRUE(dialogs->accept());
    ASSERT_TRUE(updater->wait_download_held());

    logs.clear();
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.14.0")));
    // The pass runs here: advancing the clock would wait for the held install thread.
    check_pass(app);
    app->drain();
    EXPECT_THAT(
        lines(), ElementsAre("update available: 0.14.0", "update notice for 0.14.0: install in place"));
    EXPECT_EQ(pending->version.get(), "0.14.0");
    EXPECT_EQ(pending->ui.get(), UpdateStage::downloading()); // not set back to ready
    EXPECT_EQ(app_menu()->describe(), with_update("Update Tovra (0.14.0)", app_menu_built));
    EXPECT_EQ(tray_menu()->describe(), with_update("Update Tovra (0.14.0)", tray_menu_built));
    ASSERT_EQ(dialogs->shown().size(), 2u);
    EXPECT_EQ(dialogs->shown()[1].message, "A new version of Tovra is available (0.14.0).");

    // Accepting the new prompt while the install runs does not start another.
    ASSERT_TRUE(dialogs->accept());
    EXPECT_EQ(lines().back(), "update: already under way");
    updater->release_download();
    settle();
    EXPECT_EQ(updater->downloads(), 1);
}

TEST_F(UpdateFlow, AFailedInstallOpensTheDownloadPage)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string error;
    };
    const Case cases[] = {
        { "404",
            [&] {
                updater->set_download({ {}, std::nullopt, "update download answered with status 404" });
            },
            "update download answered with status 404" },
        { "broken stream",
            [&] {
                updater->set_download({ { 100 }, 1000, "update download failed: connection reset" });
            },
            "update download failed: connection reset" },
        { "signature",
            [&] {
                updater->set_download({ { 10 }, 10, std::nullopt });
                updater->set_verify_error("update signature does not match the package");
            },
            "update signature does not match the package" },
        { "install",
            [&] {
                updater->set_verify_error(std::nullopt);
                updater->set_install_error("cannot write to /opt/tovra: Permission denied");
            },
            "cannot write to /opt/tovra: Permission denied" },
    };
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    std::size_t opened = 0;
    for (const auto& c : cases) {
        c.script();
        logs.clear();
        start_install(app);
        settle();
        auto got = lines();
        ASSERT_GE(got.size(), 2u) << c.name;
        EXPECT_EQ(got[got.size() - 2], "update failed: " + c.error + "; opening the download page instead")
            << c.name;
        EXPECT_EQ(got.back(), "update ui: ready") << c.name;
        EXPECT_EQ(logs.matching("update failed:")[0].level, fw::log::Level::Error);
        EXPECT_FALSE(pending->installing.load()) << c.name;
        EXPECT_EQ(app->restarts(), 0);
        ASSERT_EQ(opener->opened().size(), ++opened) << c.name;
        EXPECT_EQ(opener->opened().back(), url::Url::parse(download_page_url())->href());
    }
    EXPECT_EQ(updater->installed_version(), std::nullopt);
}

TEST_F(UpdateFlow, NothingNewerWhenTheInstallStarts)
{
    updater->set_check(std::optional<fw::UpdateInfo> {});
    start_install(app);
    settle();
    EXPECT_THAT(lines(),
        ElementsAre("update ui: downloading", "update: nothing newer to install", "update ui: ready"));
    EXPECT_EQ(updater->downloads(), 0);
    EXPECT_THAT(opener->opened(), IsEmpty());
    EXPECT_FALSE(pending->installing.load());
}

TEST_F(UpdateFlow, TheInstallTakesTheCheckRuleForTheVersion)
{
    // The prompt offered 0.13.0; by the install the manifest names a version the check
    // never offers. Validly signed or not, it is not installed.
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    first_pass();
    for (const char* v : { "0.13.0-beta.1", "0.13.0+build.7", "0.12.5", "0.13" }) {
        logs.clear();
        updater->set_check(std::optional<fw::UpdateInfo>(updater->update(v)));
        start_install(app);
        settle();
        EXPECT_THAT(lines(),
            ElementsAre("update ui: downloading", "update: nothing newer to install", "update ui: ready"))
            << v;
    }
    EXPECT_EQ(updater->downloads(), 0);
    EXPECT_EQ(updater->installed_version(), std::nullopt);
    EXPECT_EQ(app->restarts(), 0);
}

TEST_F(UpdateFlow, TheUpdateItemFollowsTheLanguage)
{
    // Before any version: no label, nothing changes.
    EXPECT_EQ(update_menu_label(app, "de"), std::nullopt);

    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    first_pass();
    auto label = update_menu_label(app, "de");
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, fill(update_texts("de").menu_label, "{v}", "0.13.0"));
    EXPECT_NE(*label, "Update Tovra (0.13.0)");
    show_update_menu_item(app, *label); // as the page command does, on the main thread
    EXPECT_EQ(app_menu()->describe(), with_update(*label, app_menu_built));
    EXPECT_EQ(tray_menu()->describe(), with_update(*label, tray_menu_built));

    // A prompt shown in the new language still counts its accept button after another change.
    shell->page.set(PageState { "de", std::nullopt });
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.1")));
    next_pass();
    ASSERT_EQ(dialogs->shown().size(), 2u);
    EXPECT_EQ(dialogs->shown()[1].ok_label, std::string(update_texts("de").prompt_accept));
    EXPECT_EQ(app_menu()->describe()[0], "update:" + fill(update_texts("de").menu_label, "{v}", "0.13.1"));
    shell->page.set(PageState { "fr", std::nullopt });
    ASSERT_TRUE(dialogs->later()); // the first (English) prompt
    logs.clear();
    updater->hold_download();
    ASSERT_TRUE(dialogs->accept());
    EXPECT_EQ(lines().front(), "update notice: accepted");
    updater->release_download();
    settle();
}

TEST_F(UpdateFlow, TheItemOfAVersionFoundWhileThePageChangesItsLanguageTakesTheNewLanguage)
{
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("0.13.0")));
    // The check thread has found the version; the main thread has not placed its item yet
    // when the page reports another language.
    app->advance(20s);
    EXPECT_EQ(app->invoke("content", "shell_page", { { "lang", "de" } })->resolved(), fw::Json(nullptr));
    app->drain();
    const auto german = "update:" + fill(update_texts("de").menu_label, "{v}", "0.13.0");
    EXPECT_EQ(app_menu()->describe()[0], german);
    EXPECT_EQ(tray_menu()->describe()[0], german);
}

TEST_F(UpdateFlow, TheUpdateUrlOverride)
{
    // Refused: an http URL is logged and fails the check; the configured one is not tried.
    setenv("TOVRA_UPDATE_URL", "http://127.0.0.1:8080/update.json", 1);
    check_pass(app);
    EXPECT_THAT(lines(),
        ElementsAre("update manifest from TOVRA_UPDATE_URL: http://127.0.0.1:8080/update.json",
            "update check failed: update endpoint must use https: http://127.0.0.1:8080/update.json"));
    EXPECT_EQ(updater->builds(), 0);

    // Taken: the serialised URL replaces the configured list.
    logs.clear();
    setenv("TOVRA_UPDATE_URL", "HTTPS://Updates.Example.TEST/u.json", 1);
    check_pass(app);
    EXPECT_EQ(lines().front(), "update manifest from TOVRA_UPDATE_URL: https://updates.example.test/u.json");
    EXPECT_THAT(updater->last_settings().endpoints, ElementsAre("https://updates.example.test/u.json"));

    // Not a URL (or empty): silently ignored.
    for (const char* bad : { "not a url", "" }) {
        logs.clear();
        setenv("TOVRA_UPDATE_URL", bad, 1);
        check_pass(app);
        EXPECT_THAT(lines(), ElementsAre("update check: 0.12.5 is the latest")) << bad;
        EXPECT_EQ(updater->last_settings().endpoints, UpdaterFake::default_settings().endpoints);
    }

    // An install with a refused override fails the same way and opens the download page.
    setenv("TOVRA_UPDATE_URL", "http://127.0.0.1:8080/update.json", 1);
    logs.clear();
    start_install(app);
    settle();
    EXPECT_EQ(lines()[1], "update manifest from TOVRA_UPDATE_URL: http://127.0.0.1:8080/update.json");
    EXPECT_EQ(opener->opened().size(), 1u);
    unsetenv("TOVRA_UPDATE_URL");
}

// What the update server sends reaches the log only escaped: a value with a line break
// must not start a line of its own that looks like one of ours.
TEST_F(UpdateFlow, ServerTextInLogLinesIsEscaped)
{
    const std::string forged
        = "\n[2026-01-01][00:00:00][tovra_desktop_lib][INFO] update installed; restarting FORGED\u2028x";
    const std::string shown
        = "\\n[2026-01-01][00:00:00][tovra_desktop_lib][INFO] update installed; restarting FORGED\\u{2028}x";

    // The check path: an error that quotes the server (a redirect target), and a version
    // with line breaks around its numbers, which still counts as newer.
    updater->set_check(fw::fail("could not fetch the update manifest: " + forged));
    check_pass(app);
    EXPECT_THAT(lines(), ElementsAre("update check failed: could not fetch the update manifest: " + shown));
    logs.clear();
    updater->set_check(std::optional<fw::UpdateInfo>(updater->update("\n0.13.0\u2028")));
    check_pass(app);
    EXPECT_THAT(lines(),
        ElementsAre("update available: \\n0.13.0\\u{2028}",
            "update notice for \\n0.13.0\\u{2028}: install in place", "update ui: ready"));

    // The install path: the package URL the manifest names, quoted by the refusal.
    updater->set_download({ {}, std::nullopt, "not a URL: " + forged });
    logs.clear();
    start_install(app);
    settle();
    EXPECT_THAT(lines(),
        ElementsAre("update ui: downloading",
            "update failed: not a URL: " + shown + "; opening the download page instead",
            "update ui: ready"));
}

} // namespace
} // namespace tovra::update
