// The shell as the program builds it, on the in-memory backend: the real builder, context
// and setup, with in-memory menus, tray, login item and opener. Tests of the shell and its
// features build on this one fixture so that they exercise the wiring users run.
#pragma once

#include "app/menus.h"
#include "app/run.h"
#include "app/setup.h"
#include "config/context.h"
#include "config/local_assets.h"
#include "framework/testing/dialog_fake.h"
#include "framework/testing/login_item_fake.h"
#include "framework/testing/menu_fake.h"
#include "framework/testing/notifications_fake.h"
#include "framework/testing/opener_fake.h"
#include "framework/testing/testing.h"
#include "framework/testing/tray_fake.h"
#include "framework/testing/updater_fake.h"
#include "shell/shell.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovra::testing {

struct ShellAppOptions {
    std::vector<std::string> args { "tovra" };
    bool in_tray = false; // adds "--in-tray" to the arguments
    std::string origin = "https://app.example.com/";
    double scale = 1.0;
    bool keep_start_logs = false; // start() leaves the set-up's log lines in `logs`
    bool tray_works = true;
    bool login_on = false;
    std::optional<std::string> remembered_language; // content of "ui-language" at start
    bool notifications = false; // provides the notification centre and the desktop library
    std::optional<uint64_t> wall_secs; // the wall clock, in Unix seconds, from the start on
    bool language_file = true; // false: no "ui-language", so the system's language counts
    // Replaces the program's context (e.g. one whose access table lacks the shell's grants).
    std::function<fw::Context()> context;
};

struct ShellApp {
    explicit ShellApp(ShellAppOptions options = {})
    {
        auto args = options.args;
        if (options.in_tray)
            args.push_back("--in-tray");
        auto origin = url::Url::parse(options.origin);
        EXPECT_TRUE(origin.ok()) << options.origin;
        shell = std::make_shared<Shell>(*origin, in_tray_flag(args));
        app = fw::testing::build(shell_builder(args, shell),
            options.context ? options.context() : build_context(LocalAssets {}).value());
        app->set_display_scale(options.scale);
        keep_start_logs = options.keep_start_logs;
        menus = std::make_shared<fw::testing::MenuFake>(app);
        tray = std::make_shared<fw::testing::TrayFake>(app);
        login = std::make_shared<fw::testing::LoginItemsFake>();
        login->set_enabled(options.login_on);
        if (!options.tray_works)
            tray->fail_builds("no StatusNotifierWatcher on the session bus");
        app->provide<fw::MenuFactory>(menus);
        app->provide<fw::Tray>(tray);
        app->provide<fw::LoginItems>(login);
        opener = std::make_shared<fw::testing::OpenerFake>();
        app->provide<fw::Opener>(opener);
        if (options.notifications) {
            centre = std::make_shared<fw::testing::NotificationCenterFake>(app);
            app->provide<fw::NotificationCenter>(centre);
            notifier = std::make_shared<fw::testing::DesktopNotifierFake>();
            app->provide<fw::DesktopNotifier>(notifier);
        }
        if (options.wall_secs)
            app->fake_clock().set_wall(
                std::chrono::system_clock::time_point(std::chrono::seconds(*options.wall_secs)));
        // The update facility's running version, as the real one takes it from the context.
        auto update_settings = fw::testing::UpdaterFake::default_settings();
        update_settings.current_version = app->context().package.version.to_string();
        updater = std::make_shared<fw::testing::UpdaterFake>(std::move(update_settings));
        app->provide<fw::Updater>(updater);
        app->provide<fw::Dialogs>(dialogs);
        // The system's language must not leak in: the file decides, else English.
        if (options.language_file) {
            std::filesystem::create_directories(config_dir());
            write_file(language_file(), options.remembered_language.value_or("en"));
        }
    }

    // The setup, then the engine's first step: the content's first page (the launcher)
    // commits, so that the page can call commands from it. Its load finishes only when a
    // test has it finish.
    fw::Result<void> start()
    {
        auto r = app->start(handle_run_event);
        app->drain();
        if (auto first = content())
            first->commit(first->initial_url());
        if (!keep_start_logs)
            logs.clear();
        if (auto w = window())
            calls_at_start = w->calls().size();
        threads_at_start = app->threads_spawned();
        return r;
    }

    // What happened after the setup: the main window's calls, the threads spawned.
    std::vector<std::string> window_calls()
    {
        auto all = window()->calls();
        return { all.begin() + static_cast<std::ptrdiff_t>(calls_at_start), all.end() };
    }
    std::size_t threads_spawned() { return app->threads_spawned() - threads_at_start; }

    std::filesystem::path config_dir() { return app->paths().root() / "config"; }
    std::filesystem::path data_dir() { return app->paths().root() / "data"; }
    std::filesystem::path language_file() { return config_dir() / "ui-language"; }
    std::string read_language_file() { return read_file(language_file()); }

    std::shared_ptr<fw::testing::TestWindow> window() { return app->window("main"); }
    std::shared_ptr<fw::testing::TestWebview> content() { return app->webview("content"); }
    // The title-bar webview the shell itself never makes, its local page committed.
    std::shared_ptr<fw::testing::TestWebview> add_titlebar()
    {
        fw::WebviewConfig config;
        config.label = "titlebar";
        config.url = fw::WebviewUrl::app("titlebar.html");
        auto added = app->add_webview(window(), std::move(config), { 0, 0 }, { 1280, 0 });
        EXPECT_TRUE(added.ok());
        auto titlebar = app->webview("titlebar");
        if (titlebar)
            titlebar->commit(titlebar->initial_url());
        return titlebar;
    }

    std::shared_ptr<fw::testing::MenuFakeMenu> app_menu()
    {
        auto m = app->try_state<Menus>();
        return m ? std::dynamic_pointer_cast<fw::testing::MenuFakeMenu>(m->menu) : nullptr;
    }
    std::shared_ptr<fw::testing::MenuFakeMenu> tray_menu()
    {
        auto m = app->try_state<TrayMenu>();
        return m ? std::dynamic_pointer_cast<fw::testing::MenuFakeMenu>(m->menu) : nullptr;
    }

    // Sends a page command straight to the command handler, as from the document on screen
    // in this webview, past what a page's call meets first: neither the access table nor
    // the framework's check of the arguments' shape is asked. For the handler's own gates
    // behind them; a page's call goes through app->invoke.
    std::shared_ptr<fw::testing::TestResolver> call_past_access_table(
        const std::shared_ptr<fw::Webview>& from, const std::string& command, fw::Json args)
    {
        auto resolver = std::make_shared<fw::testing::TestResolver>();
        std::optional<url::Url> page;
        if (from)
            if (auto r = from->url().wait())
                page = std::move(r).value();
        bool taken = app->spec().invoke_handler(
            app, fw::Invoke { command, from, std::move(args), resolver, std::move(page) });
        EXPECT_TRUE(taken) << command;
        return resolver;
    }

    fw::testing::LogCapture logs;
    std::shared_ptr<Shell> shell;
    std::shared_ptr<fw::testing::TestApp> app;
    std::shared_ptr<fw::testing::MenuFake> menus;
    std::shared_ptr<fw::testing::TrayFake> tray;
    std::shared_ptr<fw::testing::LoginItemsFake> login;
    std::shared_ptr<fw::testing::OpenerFake> opener;
    std::shared_ptr<fw::testing::NotificationCenterFake> centre; // with options.notifications
    std::shared_ptr<fw::testing::DesktopNotifierFake> notifier; // with options.notifications
    // The update check's server answers "nothing newer" until a test scripts it.
    std::shared_ptr<fw::testing::UpdaterFake> updater;
    std::shared_ptr<fw::testing::DialogsFake> dialogs = std::make_shared<fw::testing::DialogsFake>();
    bool keep_start_logs = false;
    std::size_t calls_at_start = 0;
    std::size_t threads_at_start = 0;
};

} // namespace tovra::testing
