#include "app/commands.h"

#include "app/titlebar.h"
#include "framework/command_args.h"
#include "framework/log.h"
#include "notifications/notify.h"
#include "shell/i18n.h"
#include "shell/main_window.h"
#include "text/text.h"
#include "update/update.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace tovra {

namespace {

using fw::Json;

void answer_ok(const fw::Invoke& invoke)
{
    if (invoke.resolver)
        invoke.resolver->resolve(nullptr);
}

void answer_error(const fw::Invoke& invoke, std::string_view text)
{
    if (invoke.resolver)
        invoke.resolver->reject(std::string(text));
}

bool caller_is(const fw::Invoke& invoke, std::string_view label)
{
    return invoke.webview && invoke.webview->label() == label;
}

// A two-character pair: hex digits, where the first may also be a "+".
std::optional<uint8_t> hex_pair(char a, char b)
{
    const int high = a == '+' ? 0 : text::hex_digit_value(a);
    const int low = text::hex_digit_value(b);
    if (high < 0 || low < 0)
        return std::nullopt;
    return uint8_t(high * 16 + low);
}

std::optional<uint8_t> decimal_component(std::string_view s)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    auto value = text::parse_decimal(s);
    if (!value || *value > 255)
        return std::nullopt;
    return uint8_t(*value);
}

// A single-precision float in decimal or exponent notation, or an infinity.
std::optional<float> parse_f32(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-')
        body.remove_prefix(1);
    auto lower = [](std::string_view t) {
        std::string out(t);
        for (auto& c : out)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    auto word = lower(body);
    if (word == "inf" || word == "infinity")
        return s[0] == '-' ? -INFINITY : INFINITY;
    if (word == "nan")
        return NAN;
    // Digits, at most one ".", at least one digit, then an optional exponent.
    std::size_t i = 0;
    bool digits = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, digits = true;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, digits = true;
    }
    if (!digits)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        std::size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i;
        if (i == start)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    std::string text(s);
    return std::strtof(text.c_str(), nullptr);
}

std::vector<std::string_view> split_commas(std::string_view s)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = s.find(',');
        parts.push_back(text::trim_white_space(s.substr(0, at)));
        if (at == std::string_view::npos)
            break;
        s.remove_prefix(at + 1);
    }
    return parts;
}

} // namespace

std::optional<Rgb> parse_page_background(std::string_view text)
{
    auto s = text::trim_white_space(text);
    if (s.starts_with('#')) {
        auto hex = s.substr(1);
        std::string six;
        if (hex.size() == 3) {
            for (char c : hex)
                six += { c, c };
        } else if (hex.size() == 6) {
            six = hex;
        } else {
            return std::nullopt;
        }
        auto r = hex_pair(six[0], six[1]);
        auto g = hex_pair(six[2], six[3]);
        auto b = hex_pair(six[4], six[5]);
        if (!r || !g || !b)
            return std::nullopt;
        return Rgb { *r, *g, *b };
    }
    std::string_view rest;
    if (s.starts_with("rgba("))
        rest = s.substr(5);
    else if (s.starts_with("rgb("))
        rest = s.substr(4);
    else
        return std::nullopt;
    if (!rest.ends_with(')'))
        return std::nullopt;
    rest.remove_suffix(1);
    auto parts = split_commas(rest);
    if (parts.size() == 4) {
        auto alpha = parse_f32(parts[3]);
        if (!alpha || std::isnan(*alpha) || !(*alpha >= 1.0f))
            return std::nullopt;
    } else if (parts.size() != 3) {
        return std::nullopt;
    }
    auto r = decimal_component(parts[0]);
    auto g = decimal_component(parts[1]);
    auto b = decimal_component(parts[2]);
    if (!r || !g || !b)
        return std::nullopt;
    return Rgb { *r, *g, *b };
}

void shell_page(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    auto bg = fw::optional_string_arg(invoke, "bg");
    if (!bg)
        return answer_error(invoke, bg.message());
    auto lang = fw::optional_string_arg(invoke, "lang");
    if (!lang)
        return answer_error(invoke, lang.message());
    if (!caller_is(invoke, CONTENT_WEBVIEW))
        return answer_error(invoke, SHELL_PAGE_REFUSAL);

    auto shell = app->try_state<Shell>();
    if (!shell)
        return answer_error(invoke, "state not managed: Shell");

    std::optional<Rgb> reported;
    if (*bg) {
        reported = parse_page_background(**bg);
        if (!reported)
            fw::log::warn(
                LOG_TARGET, "page background refused: {}", fw::log::escaped(text::first_chars(**bg, 60)));
    }
    std::optional<std::string_view> wanted_lang;
    if (*lang)
        wanted_lang = ui_language(**lang);

    std::optional<Rgb> old_bg, new_bg;
    std::string_view old_lang, new_lang;
    {
        std::lock_guard g(shell->page.lock);
        auto& page = shell->page.value;
        old_bg = page.background;
        old_lang = page.lang;
        if (reported)
            page.background = reported;
        if (wanted_lang)
            page.lang = *wanted_lang;
        new_bg = page.background;
        new_lang = page.lang;
    }

    bool bg_changed = new_bg != old_bg;
    if (bg_changed && new_bg) {
        fw::log::info(LOG_TARGET, "titlebar takes the page's background rgb({}, {}, {})", unsigned(new_bg->r),
            unsigned(new_bg->g), unsigned(new_bg->b));
        if (auto window = app->get_window(std::string(MAIN_WINDOW)))
            fw::log::log_if_failed(LOG_TARGET,
                window->set_background_color(fw::Rgba { new_bg->r, new_bg->g, new_bg->b, 255 }),
                "the window's background was not changed");
    }

    bool lang_changed = new_lang != old_lang;
    if (lang_changed) {
        fw::log::info(LOG_TARGET, "menus follow the app's language: {}", new_lang);
        const auto& labels = menu_labels(new_lang);
        auto relabel = [](const auto& item, std::string text) {
            fw::log::log_if_failed(
                LOG_TARGET, item->set_text(std::move(text)), "a menu item was not relabelled");
        };
        if (auto menus = app->try_state<Menus>()) {
            relabel(menus->open_at_login, std::string(labels.open_at_login));
            relabel(menus->reload, std::string(labels.reload));
            relabel(menus->quit, std::string(labels.quit));
            relabel(menus->version, fill(labels.version, "{v}", VERSION));
        }
        if (auto tray = app->try_state<TrayMenu>()) {
            relabel(tray->open, std::string(labels.open));
            relabel(tray->open_at_login, std::string(labels.open_at_login));
            relabel(tray->quit, std::string(labels.quit));
        }
        if (auto label = update::update_menu_label(app, new_lang))
            update::show_update_menu_item(app, std::move(*label));
        remember_language(app, new_lang);
    }

    if (bg_changed || lang_changed)
        push_titlebar_state(app);
    answer_ok(invoke);
}

void app_menu(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    auto menus = app->try_state<Menus>();
    if (!menus)
        return answer_error(invoke, "state not managed: Menus");
    auto x = fw::number_arg(invoke, "x");
    if (!x)
        return answer_error(invoke, x.message());
    auto y = fw::number_arg(invoke, "y");
    if (!y)
        return answer_error(invoke, y.message());
    if (!caller_is(invoke, TITLEBAR_LABEL))
        return answer_error(invoke, APP_MENU_REFUSAL);

    auto window = app->get_window(invoke.webview->window_label());
    if (!window)
        return answer_error(invoke, "the caller's window is gone");
    if (auto shown = menus->menu->popup(window, fw::LogicalPosition { *x, *y }).wait(); !shown)
        return answer_error(invoke, shown.message());
    answer_ok(invoke);
}

void update_apply(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    if (!caller_is(invoke, TITLEBAR_LABEL))
        return answer_error(invoke, UPDATE_APPLY_REFUSAL);
    fw::log::info(LOG_TARGET, "update: started from the titlebar");
    update::start_install(app);
    answer_ok(invoke);
}

bool handle_invoke(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    const auto& name = invoke.command;
    // The notification commands run as tasks and answer when they finish.
    if (name == "notify") {
        spawn_notify(app, invoke);
        return true;
    }
    if (name == "clear_notifications") {
        spawn_clear_notifications(app, invoke);
        return true;
    }
    if (name == "shell_page") {
        shell_page(app, invoke);
        return true;
    }
    if (name == "app_menu") {
        app_menu(app, invoke);
        return true;
    }
    if (name == "update_apply") {
        update_apply(app, invoke);
        return true;
    }
    return false;
}

} // namespace tovra
