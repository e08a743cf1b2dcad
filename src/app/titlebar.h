// The state push into a title-bar page (`window.__titlebar`): maximized flag, interface
// language, the page's background as a theme, and the update pill.
#pragma once

#include "config/context.h"
#include "framework/app.h"
#include "shell/shell.h"
#include "update/update.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

struct TitlebarUpdate {
    std::string version;
    update::UpdateStage stage;
};

// Dark when the luminance 0.2126 R + 0.7152 G + 0.0722 B (single precision) is below 128.
bool is_dark(Rgb);

// The script that hands the whole state to the page; it does nothing on a page without
// `__titlebar`, and skips the update call when the page has no `update` method.
std::string titlebar_script(bool maximized, std::string_view lang, std::optional<Rgb> background,
    const std::optional<TitlebarUpdate>& update);

// Evaluates the script in the "titlebar" webview, when there is one. Any thread.
void push_titlebar_state(const fw::AppHandle& app);

} // namespace tovra
