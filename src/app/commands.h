// The page-command handler and the shell's own page commands: `shell_page` (the page
// reports its background and language), `app_menu` and `update_apply` (title-bar page).
#pragma once

#include "app/menus.h"
#include "framework/app.h"
#include "shell/shell.h"

#include <optional>
#include <string_view>

namespace tovra {

// Main thread. True when the command is one of the shell's; it then answers through
// the invoke's resolver. False for any other name (the invoke is left unanswered).
bool handle_invoke(const fw::AppHandle& app, const fw::Invoke& invoke);

// The colour of a CSS colour text the page reports: "#rgb", "#rrggbb", "rgb(r, g, b)" or
// "rgba(r, g, b, a)" with an opaque alpha; none for anything else.
std::optional<Rgb> parse_page_background(std::string_view text);

void shell_page(const fw::AppHandle& app, const fw::Invoke& invoke);
void app_menu(const fw::AppHandle& app, const fw::Invoke& invoke);
void update_apply(const fw::AppHandle& app, const fw::Invoke& invoke);

// Refusals answered to a caller other than the command's own webview.
inline constexpr std::string_view SHELL_PAGE_REFUSAL = "only the content reports its page";
inline constexpr std::string_view APP_MENU_REFUSAL = "the app menu opens from the titlebar only";
inline constexpr std::string_view UPDATE_APPLY_REFUSAL = "an update starts from the titlebar only";

} // namespace tovra
