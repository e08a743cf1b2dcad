#include "app/menus.h"

#include "app/setup.h"
#include "config/context.h"
#include "framework/log.h"
#include "shell/i18n.h"
#include "shell/main_window.h"
#include "shell/shell.h"
#include "update/update.h"

namespace tovra {

namespace {

// Makes a menu's items one after another. After the first failure it makes nothing more and
// `failure` says why, so a builder checks once, at the end.
class ItemMaker {
public:
    explicit ItemMaker(fw::MenuFactory& f)
        : m_factory(f)
    { }

    std::shared_ptr<fw::MenuItem> item(
        std::string_view id, std::string text, bool enabled = true, std::optional<bool> checked = {})
    {
        if (failure)
            return nullptr;
        return keep(m_factory.item(fw::MenuItemSpec { std::string(id), std::move(text), enabled, checked }));
    }
    std::shared_ptr<fw::MenuItem> separator() { return failure ? nullptr : keep(m_factory.separator()); }
    fw::Result<std::shared_ptr<fw::Menu>> menu(std::vector<std::shared_ptr<fw::MenuItem>> items)
    {
        if (failure)
            return *failure;
        return m_factory.menu(std::move(items));
    }

    std::optional<fw::Error> failure;

private:
    std::shared_ptr<fw::MenuItem> keep(fw::Result<std::shared_ptr<fw::MenuItem>> made)
    {
        if (!made) {
            failure = made.error();
            return nullptr;
        }
        return std::move(made).value();
    }

    fw::MenuFactory& m_factory;
};

std::shared_ptr<fw::MenuFactory> menu_factory(const fw::AppHandle& app)
{
    return app->facility<fw::MenuFactory>();
}

} // namespace

fw::Result<void> build_app_menu(const fw::AppHandle& app, std::string_view lang, bool open_at_login)
{
    auto factory = menu_factory(app);
    if (!factory)
        return fw::fail("no menu facility");
    ItemMaker make(*factory);
    const auto& labels = menu_labels(lang);
    auto login = make.item(MENU_OPEN_AT_LOGIN, std::string(labels.open_at_login), true, open_at_login);
    auto reload = make.item(MENU_RELOAD, std::string(labels.reload));
    auto quit = make.item(MENU_QUIT, std::string(labels.quit));
    auto version = make.item(MENU_VERSION, fill(labels.version, "{v}", VERSION), false);
    auto menu = make.menu({ login, reload, make.separator(), quit, make.separator(), version });
    if (!menu)
        return menu.error();
    auto update = make.item(MENU_UPDATE, "");
    if (make.failure)
        return *make.failure;

    auto menus = std::make_shared<Menus>();
    menus->menu = std::move(*menu);
    menus->update = std::move(update);
    menus->open_at_login = std::move(login);
    menus->reload = std::move(reload);
    menus->quit = std::move(quit);
    menus->version = std::move(version);
    app->manage(std::move(menus));
    return {};
}

fw::Result<void> build_tray(const fw::AppHandle& app, std::string_view lang, bool open_at_login)
{
    auto factory = menu_factory(app);
    if (!factory)
        return fw::fail("no menu facility");
    auto tray = app->facility<fw::Tray>();
    if (!tray)
        return fw::fail("no tray facility");
    ItemMaker make(*factory);
    const auto& labels = menu_labels(lang);
    auto open = make.item(MENU_OPEN, std::string(labels.open));
    auto login = make.item(MENU_OPEN_AT_LOGIN, std::string(labels.open_at_login), true, open_at_login);
    auto quit = make.item(MENU_QUIT, std::string(labels.quit));
    auto menu = make.menu({ open, make.separator(), login, make.separator(), quit });
    if (!menu)
        return menu.error();

    auto image = tray_icon();
    fw::TrayIconConfig config;
    config.id = std::string(TRAY_ID);
    config.tooltip = std::string(PRODUCT_NAME);
    config.icon.format = fw::TrayImage::Format::Rgba;
    config.icon.width = image.width;
    config.icon.height = image.height;
    config.icon.bytes.assign(image.rgba.begin(), image.rgba.end());
    config.icon_is_template = true;
    config.menu = *menu;
    config.menu_on_left_click = false;
    // The icon lives as long as the app; a weak handle keeps the two from owning each other.
    config.on_event = [weak = std::weak_ptr<fw::App>(app)](const fw::TrayEvent& e) {
        if (auto app = weak.lock())
            handle_tray_event(app, e);
    };
    if (auto icon = tray->build(std::move(config)).wait(); !icon)
        return icon.error();

    auto update = make.item(MENU_UPDATE, "");
    if (make.failure)
        return *make.failure;

    auto state = std::make_shared<TrayMenu>();
    state->menu = std::move(*menu);
    state->update = std::move(update);
    state->open = std::move(open);
    state->open_at_login = std::move(login);
    state->quit = std::move(quit);
    app->manage(std::move(state));
    return {};
}

fw::Result<bool> setup_menus_and_tray(const fw::AppHandle& app, std::string_view lang)
{
    bool open_at_login = open_at_login_enabled(app);
    if (auto built = build_app_menu(app, lang, open_at_login); !built)
        return built.error();
    if (auto tray = build_tray(app, lang, open_at_login); !tray) {
        fw::log::warn(TRAY_LOG_TARGET, "no tray icon ({}); closing the window quits", tray.message());
    } else if (auto shell = app->try_state<Shell>()) {
        shell->tray_present.store(true);
    }
    return open_at_login;
}

void log_menus_ready(std::string_view lang, bool open_at_login)
{
    fw::log::info(LOG_TARGET, "menus in {}; open at login {}", lang, open_at_login ? "on" : "off");
}

void handle_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event)
{
    const auto& id = event.id;
    if (id == MENU_OPEN) {
        show_main_window(app);
    } else if (id == MENU_QUIT) {
        fw::log::info(LOG_TARGET, "quit from the menu");
        app->exit(0);
    } else if (id == MENU_UPDATE) {
        update::start_install(app);
    } else if (id == MENU_RELOAD) {
        fw::log::info(LOG_TARGET, "reload from the menu");
        if (auto content = app->get_webview(std::string(CONTENT_WEBVIEW)))
            fw::log::log_if_failed(
                LOG_TARGET, content->eval("location.reload()"), "the page was not reloaded");
    } else if (id == MENU_OPEN_AT_LOGIN) {
        toggle_open_at_login(app);
    }
}

void hide_window(const std::shared_ptr<fw::Window>& window)
{
    if (window)
        fw::log::log_if_failed(LOG_TARGET, window->hide(), "the window was not hidden");
}

void handle_tray_event(const fw::AppHandle& app, const fw::TrayEvent& event)
{
    if (event.kind != fw::TrayEvent::Kind::Click || event.button != fw::TrayEvent::Button::Left
        || event.state != fw::TrayEvent::ButtonState::Up)
        return;
    auto window = app->get_window(std::string(MAIN_WINDOW));
    if (!window)
        return;
    auto visible = window->is_visible().wait();
    auto minimized = window->is_minimized().wait();
    bool is_visible = visible && *visible;
    bool is_minimized = minimized && *minimized;
    if (is_visible && !is_minimized) {
        fw::log::info(LOG_TARGET, "tray: hiding the window (it was on screen)");
        hide_window(window);
    } else {
        fw::log::info(
            LOG_TARGET, "tray: showing the window (visible={}, minimized={})", is_visible, is_minimized);
        show_main_window(app);
    }
}

std::shared_ptr<fw::LoginItem> login_item_launcher(const fw::AppHandle& app)
{
    auto items = app->facility<fw::LoginItems>();
    if (!items) {
        fw::log::error(LOG_TARGET, "open at login unavailable: {}", "no login item facility");
        return nullptr;
    }
    auto item = items->main_app(std::string(PRODUCT_NAME));
    if (!item) {
        fw::log::error(LOG_TARGET, "open at login unavailable: {}", item.message());
        return nullptr;
    }
    return std::move(*item);
}

bool open_at_login_enabled(const fw::AppHandle& app)
{
    auto item = login_item_launcher(app);
    if (!item)
        return false;
    auto enabled = item->is_enabled();
    if (!enabled) {
        fw::log::warn(
            LOG_TARGET, "open at login: cannot read its state ({}); taking it as off", enabled.message());
        return false;
    }
    return *enabled;
}

void toggle_open_at_login(const fw::AppHandle& app)
{
    bool was_on = open_at_login_enabled(app);
    std::optional<std::string> error;
    if (auto item = login_item_launcher(app)) {
        auto r = was_on ? item->disable() : item->enable();
        if (!r)
            error = r.message();
    } else {
        error = "no login item service";
    }
    if (error)
        fw::log::error(LOG_TARGET, "open at login: could not turn it {}: {}", was_on ? "off" : "on", *error);

    bool now_on = open_at_login_enabled(app);
    fw::log::info(LOG_TARGET, "open at login: {}", now_on ? "on" : "off");
    if (auto menus = app->try_state<Menus>(); menus && menus->open_at_login)
        fw::log::log_if_failed(
            LOG_TARGET, menus->open_at_login->set_checked(now_on), "a menu item was not checked");
    if (auto tray = app->try_state<TrayMenu>(); tray && tray->open_at_login)
        fw::log::log_if_failed(
            LOG_TARGET, tray->open_at_login->set_checked(now_on), "a menu item was not checked");
}

} // namespace tovra
