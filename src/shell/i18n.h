// The shell's own texts in its seven interface languages, the rule that turns a
// language tag or locale into one of them, and the file that remembers the last one.
#pragma once

#include "framework/app.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// In order; English is the fallback everywhere.
inline constexpr std::array<std::string_view, 7> UI_LANGUAGES { "en", "es", "pt", "de", "fr", "it", "hi" };

struct MenuLabels {
    std::string_view open;
    std::string_view open_at_login;
    std::string_view reload;
    std::string_view quit;
    std::string_view version; // "{v}": the version
};

struct UpdateTexts {
    std::string_view menu_label; // "{v}"
    std::string_view prompt_message; // "{v}"
    std::string_view prompt_accept;
    std::string_view download;
    std::string_view prompt_later;
    std::string_view password_hint;
    std::string_view titlebar_ready; // "{v}"
    std::string_view titlebar_download; // "{v}"
    std::string_view downloading_percent; // "{p}": the percentage
    std::string_view downloading;
    std::string_view installing;
    std::string_view restarting;
};

// One of UI_LANGUAGES for a language tag or locale ("pt-BR", "en_US.UTF-8", " fr-CA "),
// or none.
std::optional<std::string_view> ui_language(std::string_view text);
// The tables of ui_language(text), English when it gives none.
const MenuLabels& menu_labels(std::string_view text);
const UpdateTexts& update_texts(std::string_view text);

// "ui-language" in the app's configuration directory; none when it can't be resolved.
// It holds a code of two letters, which an editor may have padded; a larger file is
// corrupt, and never read to its end.
inline constexpr std::size_t LANGUAGE_FILE_MAX_BYTES = 1024 * 1024;
std::optional<std::filesystem::path> ui_language_path(const fw::AppHandle& app);

// Every occurrence of `placeholder` in `text` replaced by `value`.
std::string fill(std::string_view text, std::string_view placeholder, std::string_view value);

// Setup's language step: the remembered language, else the first preferred system
// language, else "en"; stored in Shell's page state. Returns the code.
std::string_view setup_language(const fw::AppHandle& app);
// The language the shell starts in from the remembered file's content (if read) and the
// first preferred system language (if any).
std::string_view start_language(
    const std::optional<std::string>& remembered, const std::optional<std::string>& preferred);

// Writes the code as the whole of "ui-language", creating its directory. Logs a warning
// when it can't; nothing without a path.
void remember_language(const fw::AppHandle& app, std::string_view code);

} // namespace tovra
