#include "app/setup.h"

#include "app/deep_links.h"
#include "app/menus.h"
#include "app/titlebar.h"
#include "app/window_events.h"
#include "framework/locale.h"
#include "framework/log.h"
#include "notifications/click_routing.h"
#include "shell/i18n.h"
#include "shell/injected_script.h"
#include "shell/page_load.h"
#include "shell/policy.h"
#include "shell/ui_state.h"
#include "update/update.h"

#include <algorithm>

namespace tovra {

namespace {

constexpr std::string_view STORE_APP_TARGET = "tovra_desktop_lib::store_app";

bool has_arg(const std::vector<std::string>& args, std::string_view flag)
{
    // The program path is not a flag.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

void log_start_reasons(const std::vector<std::string>& args)
{
    if (has_arg(args, "--relaunched-through-package"))
        fw::log::info(STORE_APP_TARGET, "started through the package by a copy opened by its path");
    if (has_arg(args, "--restarted"))
        fw::log::info(STORE_APP_TARGET, "reopened by Windows after an update");
}

fw::Result<void> add_content_capabilities(const fw::AppHandle& app, const url::Url& origin)
{
    const std::string pattern = origin_pattern(origin);

    fw::Capability page;
    page.identifier = "content-page";
    page.local = true;
    content_capability(page);
    page.remote_urls = { pattern };
    page.permissions = { "allow-shell-page" };
    if (auto r = app->access().add_capability(page); !r)
        return r;

    fw::Capability notify;
    notify.identifier = "content-notify";
    notify.local = false;
    content_capability(notify);
    notify.remote_urls = { pattern };
    notify.permissions = { "allow-notify", "allow-clear-notifications" };
    if (auto r = app->access().add_capability(notify); !r)
        return r;

    fw::log::info(
        LOG_TARGET, "clear_notifications: {}", "granted to the Tovra page (clear-notifications feature)");
    return {};
}

} // namespace

std::string origin_pattern(const url::Url& origin)
{
    return origin.origin().serialize() + "/*";
}

void content_capability(fw::Capability& capability)
{
    capability.webviews.push_back(std::string(CONTENT_WEBVIEW));
}

fw::WindowConfig main_window_config()
{
    fw::WindowConfig c;
    c.label = std::string(MAIN_WINDOW);
    c.title = std::string(PRODUCT_NAME);
    c.inner_size = { 1280, 820 };
    c.min_inner_size = fw::LogicalSize { 400, 560 };
    c.visible = false;
    c.decorations = true;
    return c;
}

fw::WebviewConfig content_webview_config(std::string launcher_path)
{
    fw::WebviewConfig c;
    c.label = std::string(CONTENT_WEBVIEW);
    c.url = fw::WebviewUrl::app(std::move(launcher_path));
    return c;
}

fw::Rgba window_background(const fw::Result<fw::Theme>& theme)
{
    return theme.ok() && theme.value() == fw::Theme::Dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
}

fw::LogicalSize content_size(fw::PhysicalSize inner, double scale_factor)
{
    return { inner.width / scale_factor, std::max(inner.height / scale_factor, 0.0) };
}

fw::Result<void> setup_shell(const fw::AppHandle& app, std::shared_ptr<Shell> shell)
{
    fw::log::info(LOG_TARGET, "Tovra desktop {} on {} loading {}", VERSION, "linux", shell->origin.href());
    log_start_reasons(app->args());

    // The page may call the shell's commands only once "content" holds these grants, and
    // its first page loads further down.
    if (auto r = add_content_capabilities(app, shell->origin); !r)
        return r;

    // The menus and the tray are labelled in the interface language, so it comes first.
    const std::string_view lang = setup_language(app);
    auto open_at_login = setup_menus_and_tray(app, lang);
    if (!open_at_login)
        return open_at_login.error();

    // The update check fills the menus' "update" items and the title bar's update pill: it
    // starts once both can be reached.
    app->manage(std::make_shared<TitlebarHook>(TitlebarHook { push_titlebar_state }));
    update::setup_updates(app);
    log_menus_ready(lang, open_at_login.value());

    // A click on a notification shown by an earlier run can arrive as soon as the
    // notification centre is listening: the map it is routed by is loaded before.
    setup_click_map(app);
    setup_notification_centre(app);

    std::string launcher = launcher_path(start_target(app, shell->origin));

    // Hidden until the first page finishes loading (or the watchdog gives up on it), so
    // the user never sees an empty frame.
    auto created = app->create_window(main_window_config());
    if (!created)
        return created.error();
    auto window = created.value();
    fw::log::log_if_failed(LOG_TARGET,
        window->set_background_color(window_background(window->theme().wait())),
        "the window's background was not set");
    auto inner = window->inner_size().wait();
    if (!inner)
        return inner.error();
    auto scale = window->scale_factor().wait();
    if (!scale)
        return scale.error();

    auto content = content_webview_config(launcher);
    std::optional<std::filesystem::path> download_dir;
    if (auto dir = app->path().download_dir())
        download_dir = dir.value();
    content.initialization_script = prepare_injected_script(shell->origin);
    // The pages see the system's languages, never the menus': the launcher and the web app
    // pick theirs from them. Left to itself the engine would answer from the C library's
    // installed locales, English when the user's is not generated. A system without a
    // language (the C locale) speaks English: the engine would make "C" of "C.UTF-8",
    // which is no language tag and which pages' Intl calls refuse.
    content.languages = fw::preferred_language_tags();
    if (content.languages.empty())
        content.languages.emplace_back("en");
    // The hooks hold the app weakly: the webview lives inside the app and must not keep
    // it alive.
    std::weak_ptr<fw::App> weak_app = app;
    content.on_navigation = [weak_app, shell](const url::Url& u, const fw::PageRequest& request) {
        return handle_navigation(weak_app.lock(), *shell, u, request);
    };
    content.on_new_window = [weak_app, shell](const url::Url& u, const fw::NewWindowFeatures& features,
                                const fw::PageRequest& request) {
        return handle_new_window(weak_app.lock(), *shell, u, features, request);
    };
    content.on_page_load
        = [weak_app, shell](fw::Webview& webview, fw::PageLoadEvent event, const url::Url& u) {
              count_page_load(*shell, event);
              if (auto a = weak_app.lock())
                  handle_page_load(a, *shell, webview, event, u);
          };
    content.on_permission = [shell](fw::Webview& webview, fw::PermissionKind kind) {
        return handle_permission(*shell, webview, kind);
    };
    content.on_download = [download_dir, shell](fw::Webview& webview, fw::DownloadEvent& event) {
        // A refused download is no page of a deep link's either.
        if (!handle_download(download_dir, *shell, webview, event))
            return false;
        settle_pending_link_on_download(*shell, event);
        return true;
    };
    auto added = app->add_webview(
        window, std::move(content), fw::LogicalPosition { 0, 0 }, content_size(inner.value(), scale.value()));
    if (!added)
        return added.error();

    install_window_events(window, app);
    app->spawn_thread([app, window, shell] { launcher_watchdog(window, shell, app->clock()); });

    // A deep link navigates "content" and shows "main": listen only once both exist.
    listen_deep_links(app);

    return {};
}

void launcher_watchdog(
    const std::shared_ptr<fw::Window>& window, const std::shared_ptr<Shell>& shell, fw::Clock& clock)
{
    clock.sleep_for(LAUNCHER_WATCHDOG_DELAY);
    if (shell->window_shown.exchange(true))
        return;
    // Started into the tray: stay there; the first page load will not show it either.
    if (shell->in_tray && shell->tray_present.load())
        return;
    fw::log::warn(LOG_TARGET, "launcher did not finish loading in 3 s; showing the window anyway");
    fw::log::log_if_failed(LOG_TARGET, window->show(), "the window was not shown");
}

void on_second_instance(const fw::AppHandle& app, std::vector<std::string>, std::string)
{
    show_main_window(app);
}

void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event)
{
    if (event.kind == fw::RunEvent::Kind::Reopen && !event.has_visible_windows)
        show_main_window(app);
}

} // namespace tovra
