// The app menu, the tray and its menu, open at login, and the window events.
#include "app/menus.h"
#include "app/window_events.h"
#include "support/shell_app.h"
#include "update/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovra::testing::ShellApp;
using tovra::testing::ShellAppOptions;

ShellAppOptions opts(bool tray_works, bool login_on = false, std::optional<std::string> lang = std::nullopt)
{
    ShellAppOptions o;
    o.tray_works = tray_works;
    o.login_on = login_on;
    o.remembered_language = std::move(lang);
    return o;
}

// ---- construction -----------------------------------------------------------------------

TEST(Menus, BuiltInTheStartLanguageWithTheLoginState)
{
    ShellApp t(opts(true, true, "de"));
    fw::testing::LogCapture logs;
    ASSERT_TRUE(t.app->start(handle_run_event).ok());
    EXPECT_THAT(t.app_menu()->describe(),
        ElementsAre("[x] open-at-login:Beim Anmelden öffnen", "reload:Neu laden", "-", "quit:Tovra beenden",
            "-", "version:Version 0.12.5 (disabled)"));
    EXPECT_THAT(t.tray_menu()->describe(),
        ElementsAre(
            "open:Tovra öffnen", "-", "[x] open-at-login:Beim Anmelden öffnen", "-", "quit:Tovra beenden"));
    EXPECT_EQ(t.login->name(), "Tovra");

    // The update items exist, enabled and empty, but sit in neither menu yet.
    auto menus = t.app->try_state<Menus>();
    auto tray_menu = t.app->try_state<TrayMenu>();
    ASSERT_TRUE(menus && tray_menu);
    for (auto& item : { menus->update, tray_menu->update }) {
        auto fake = std::dynamic_pointer_cast<fw::testing::MenuItemFake>(item);
        ASSERT_TRUE(fake);
        EXPECT_EQ(fake->id(), "update");
        EXPECT_EQ(fake->text(), "");
        EXPECT_TRUE(fake->enabled());
        EXPECT_EQ(t.app_menu()->find("update"), nullptr);
        EXPECT_EQ(t.tray_menu()->find("update"), nullptr);
    }
    EXPECT_FALSE(menus->update_shown.load());
    EXPECT_FALSE(tray_menu->update_shown.load());

    auto icon = t.tray->icon("tovra");
    ASSERT_TRUE(icon);
    auto config = icon->config();
    EXPECT_EQ(config.tooltip, "Tovra");
    EXPECT_TRUE(config.icon_is_template);
    EXPECT_FALSE(config.menu_on_left_click);
    EXPECT_EQ(config.menu, t.app->try_state<TrayMenu>()->menu);
    EXPECT_EQ(config.icon.format, fw::TrayImage::Format::Rgba);
    EXPECT_EQ(config.icon.bytes.size(), std::size_t(config.icon.width) * config.icon.height * 4);
    EXPECT_TRUE(t.shell->tray_present.load());
    EXPECT_THAT(logs.messages(), ::testing::Contains("menus in de; open at login on"));
}

TEST(Menus, ATrayFailureIsLoggedAndLeavesTheAppMenu)
{
    ShellApp t(opts(false));
    fw::testing::LogCapture logs;
    ASSERT_TRUE(t.app->start(handle_run_event).ok());
    auto warn = logs.matching("no tray icon");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, fw::log::Level::Warn);
    EXPECT_EQ(warn[0].target, "tovra_desktop_lib::tray::other");
    EXPECT_EQ(warn[0].message,
        "no tray icon (no StatusNotifierWatcher on the session bus); closing the window quits");
    EXPECT_EQ(t.app->try_state<TrayMenu>(), nullptr);
    EXPECT_FALSE(t.shell->tray_present.load());
    EXPECT_TRUE(t.app_menu());

    // A tray-menu item that can't be made fails the tray the same way.
    ShellApp u;
    u.menus->fail_item("open", "out of items");
    fw::testing::LogCapture logs2;
    ASSERT_TRUE(u.app->start(handle_run_event).ok());
    EXPECT_THAT(
        logs2.messages(), ::testing::Contains("no tray icon (out of items); closing the window quits"));
    EXPECT_EQ(u.tray->builds(), 0);
}

TEST(Menus, AnAppMenuFailureEndsTheSetup)
{
    ShellApp t;
    t.menus->fail_item("reload", "no menus today");
    auto r = t.app->start(handle_run_event);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "no menus today");
    EXPECT_EQ(t.app->window("main"), nullptr);
}

// ---- what the update feature reaches -----------------------------------------------------

TEST(Menus, TheUpdateFeatureFillsBothMenusAndTheTitleBarThroughTheSetup)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();
    auto pending = t.app->try_state<update::Pending>();
    ASSERT_TRUE(pending);
    pending->version.set("0.13.0");

    update::show_update_menu_item(t.app, "Update to 0.13.0");
    update::show_update_menu_item(t.app, "Update to 0.13.1");
    t.app->drain();
    // At the top with a separator below it, placed once; the label follows the last call.
    EXPECT_THAT(t.app_menu()->describe(),
        ElementsAre("update:Update to 0.13.1", "-", "[ ] open-at-login:Open at login", "reload:Reload", "-",
            "quit:Quit Tovra", "-", "version:Version 0.12.5 (disabled)"));
    EXPECT_THAT(t.tray_menu()->describe(),
        ElementsAre("update:Update to 0.13.1", "-", "open:Open Tovra", "-", "[ ] open-at-login:Open at login",
            "-", "quit:Quit Tovra"));

    update::set_update_ui(t.app, update::UpdateStage::downloading(42));
    ASSERT_EQ(titlebar->evaluations().size(), 1u);
    EXPECT_THAT(titlebar->evaluations()[0],
        ::testing::HasSubstr("__titlebar.update({ stage: \"downloading\", text: \"Downloading 42%\""));
}

// ---- menu events ----------------------------------------------------------------------

TEST(MenuEvents, QuitReloadOpen)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    EXPECT_TRUE(t.menus->click(*t.app_menu(), "reload"));
    EXPECT_THAT(t.logs.messages(), ElementsAre("reload from the menu"));
    EXPECT_THAT(t.content()->evaluations(), ElementsAre("location.reload()"));

    ASSERT_TRUE(t.window()->hide().ok());
    EXPECT_TRUE(t.menus->click(*t.tray_menu(), "open"));
    t.app->drain();
    EXPECT_TRUE(t.window()->visible());

    // The version line is disabled: it sends nothing.
    EXPECT_FALSE(t.menus->click(*t.app_menu(), "version"));

    // Quit ends the app with status 0, also while the window is hidden in the tray.
    t.logs.clear();
    ASSERT_TRUE(t.window()->hide().ok());
    EXPECT_TRUE(t.menus->click(*t.tray_menu(), "quit"));
    EXPECT_THAT(t.logs.messages(), ElementsAre("quit from the menu"));
    EXPECT_THAT(t.app->exit_codes(), ElementsAre(0));
}

TEST(MenuEvents, ReloadBeforeTheContentExistsOnlyLogs)
{
    ShellApp t;
    fw::testing::LogCapture logs;
    handle_menu_event(t.app, fw::MenuEvent { "reload" });
    handle_menu_event(t.app, fw::MenuEvent { "no-such-item" });
    EXPECT_THAT(logs.messages(), ElementsAre("reload from the menu"));
}

// ---- open at login ------------------------------------------------------------------------

TEST(OpenAtLogin, ToggledOnAndOffFromEitherMenu)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto app_item = t.app_menu()->find("open-at-login");
    auto tray_item = t.tray_menu()->find("open-at-login");

    EXPECT_TRUE(t.menus->click(*t.tray_menu(), "open-at-login"));
    EXPECT_TRUE(t.login->enabled());
    EXPECT_EQ(t.login->registrations(), 1);
    EXPECT_THAT(t.logs.messages(), ElementsAre("open at login: on"));
    EXPECT_TRUE(app_item->checked());
    EXPECT_TRUE(tray_item->checked());

    t.logs.clear();
    EXPECT_TRUE(t.menus->click(*t.app_menu(), "open-at-login"));
    EXPECT_FALSE(t.login->enabled());
    EXPECT_EQ(t.login->unregistrations(), 1);
    EXPECT_THAT(t.logs.messages(), ElementsAre("open at login: off"));
    EXPECT_FALSE(app_item->checked());
    EXPECT_FALSE(tray_item->checked());
}

TEST(OpenAtLogin, AFailureIsLoggedAndTheItemsShowTheStateReadBack)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    t.login->register_error = "Operation not permitted";
    EXPECT_TRUE(t.menus->click(*t.tray_menu(), "open-at-login")); // the click itself checks the item
    auto records = t.logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, fw::log::Level::Error);
    EXPECT_EQ(records[0].message, "open at login: could not turn it on: Operation not permitted");
    EXPECT_EQ(records[1].message, "open at login: off");
    EXPECT_FALSE(t.app_menu()->find("open-at-login")->checked());
    EXPECT_FALSE(t.tray_menu()->find("open-at-login")->checked());

    // Turning it off fails the same way.
    t.login->set_enabled(true);
    t.login->unregister_error = "busy";
    t.logs.clear();
    toggle_open_at_login(t.app);
    EXPECT_THAT(
        t.logs.messages(), ElementsAre("open at login: could not turn it off: busy", "open at login: on"));
    EXPECT_TRUE(t.app_menu()->find("open-at-login")->checked());
}

TEST(OpenAtLogin, WithoutTheServiceEveryAskIsLogged)
{
    ShellApp t;
    t.login->open_error = "no autostart directory";
    ASSERT_TRUE(t.start().ok());
    EXPECT_FALSE(open_at_login_enabled(t.app) ? true : false);
    t.logs.clear();
    toggle_open_at_login(t.app);
    EXPECT_THAT(t.logs.messages(),
        ElementsAre("open at login unavailable: no autostart directory",
            "open at login unavailable: no autostart directory",
            "open at login: could not turn it on: no login item service",
            "open at login unavailable: no autostart directory", "open at login: off"));
    // A status that can't be read counts as off.
    t.login->open_error.reset();
    t.login->set_enabled(true);
    t.login->status_error = "unreadable";
    EXPECT_FALSE(open_at_login_enabled(t.app));
}

// ---- tray clicks ------------------------------------------------------------------------

TEST(TrayClicks, LeftReleaseHidesOrShows)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto w = t.window();
    ASSERT_TRUE(w->show().ok());
    t.logs.clear();

    // Everything but a released left click leaves the window alone.
    using E = fw::TrayEvent;
    t.tray->click("tovra", E::Button::Left, E::ButtonState::Down);
    t.tray->click("tovra", E::Button::Right, E::ButtonState::Up);
    t.tray->click("tovra", E::Button::Middle, E::ButtonState::Up);
    for (auto kind : { E::Kind::DoubleClick, E::Kind::Enter, E::Kind::Move, E::Kind::Leave }) {
        E e;
        e.kind = kind;
        t.tray->fire("tovra", e);
    }
    EXPECT_TRUE(w->visible());
    EXPECT_THAT(t.logs.records(), IsEmpty());

    t.tray->click("tovra");
    EXPECT_FALSE(w->visible());
    EXPECT_THAT(t.logs.messages(), ElementsAre("tray: hiding the window (it was on screen)"));

    t.logs.clear();
    t.tray->click("tovra");
    t.app->drain();
    EXPECT_TRUE(w->visible());
    EXPECT_THAT(t.logs.messages(), ElementsAre("tray: showing the window (visible=false, minimized=false)"));

    // Minimized counts as not on screen: brought forward.
    t.logs.clear();
    w->set_minimized(true);
    t.tray->click("tovra");
    t.app->drain();
    EXPECT_FALSE(w->minimized());
    EXPECT_THAT(t.logs.messages(), ElementsAre("tray: showing the window (visible=true, minimized=true)"));
    EXPECT_TRUE(w->focused());
}

// ---- window events ----------------------------------------------------------------------

TEST(WindowEvents, CloseGoesToTheTrayWhenThereIsOne)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    ASSERT_TRUE(t.window()->show().ok());
    EXPECT_TRUE(t.window()->request_close());
    EXPECT_FALSE(t.window()->visible());
    EXPECT_FALSE(t.window()->closed());
    EXPECT_THAT(t.logs.messages(), ElementsAre("window closed to the tray"));
    t.app->drain();
    EXPECT_FALSE(t.app->exited()) << "the app stays in the tray";

    // Without a tray the window closes, and with its last window the app ends.
    ShellApp u(opts(false));
    ASSERT_TRUE(u.start().ok());
    auto window = u.window();
    ASSERT_TRUE(window->show().ok());
    EXPECT_FALSE(window->request_close());
    EXPECT_TRUE(window->closed());
    EXPECT_EQ(u.app->window("main"), nullptr);
    u.app->drain();
    EXPECT_THAT(u.app->exit_codes(), ElementsAre(0));
    EXPECT_THAT(u.logs.records(), IsEmpty());
}

TEST(WindowEvents, ResizeLaysOutEveryWebview)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();
    auto w = t.window();
    w->set_scale(2.0);
    w->resize({ 2000, 1500 });
    EXPECT_EQ(t.content()->position(), (fw::LogicalPosition { 0, 0 }));
    EXPECT_EQ(t.content()->size(), (fw::LogicalSize { 1000, 750 }));
    EXPECT_EQ(titlebar->position(), (fw::LogicalPosition { 0, 0 }));
    EXPECT_EQ(titlebar->size(), (fw::LogicalSize { 1000, 0 }));

    // A scale change: the size the window reports now, not the event's.
    w->change_scale(1.25);
    EXPECT_EQ(t.content()->size(), (fw::LogicalSize { 1600, 1200 }));

    // Nothing is placed when the size can't be read.
    auto layouts = t.content()->layouts().size();
    w->set_failure("inner_size", "gone");
    w->resize({ 10, 10 });
    EXPECT_EQ(t.content()->layouts().size(), layouts);
    EXPECT_THAT(titlebar->evaluations(), IsEmpty()); // the maximized state never changed
}

TEST(WindowEvents, MaximizedChangesArePushedOnce)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();
    auto w = t.window();
    w->set_maximized(true);
    w->resize({ 1920, 1080 });
    w->resize({ 1920, 1080 });
    ASSERT_EQ(titlebar->evaluations().size(), 1u);
    EXPECT_THAT(titlebar->evaluations()[0],
        ::testing::StartsWith("if (window.__titlebar) { __titlebar.maximized(true);"));
    EXPECT_TRUE(t.shell->maximized.load());

    w->set_maximized(false);
    w->resize({ 1280, 820 });
    ASSERT_EQ(titlebar->evaluations().size(), 2u);
    EXPECT_THAT(titlebar->evaluations()[1],
        ::testing::StartsWith("if (window.__titlebar) { __titlebar.maximized(false);"));

    // A maximized query that fails counts as not maximized.
    w->set_maximized(true);
    w->set_failure("is_maximized", "gone");
    w->resize({ 1920, 1080 });
    EXPECT_EQ(titlebar->evaluations().size(), 2u);
}

} // namespace
} // namespace tovra
