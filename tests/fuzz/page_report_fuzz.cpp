// The page's own reports through shell_page: the background colour text and the language
// tag. Neither may crash, and each answer must stay within its rules.
#include "app/commands.h"
#include "shell/i18n.h"
#include "text/text.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto colour = tovra::parse_page_background(text);
    // White space around the text never changes the answer.
    auto trimmed = text::trim_white_space(text);
    if (tovra::parse_page_background(trimmed) != colour)
        std::abort();
    if (colour && !(trimmed.starts_with('#') || trimmed.starts_with("rgb(") || trimmed.starts_with("rgba(")))
        std::abort();

    auto lang = tovra::ui_language(text);
    if (lang
        && std::find(tovra::UI_LANGUAGES.begin(), tovra::UI_LANGUAGES.end(), *lang)
            == tovra::UI_LANGUAGES.end())
        std::abort();
    if (tovra::ui_language(trimmed) != lang)
        std::abort();
    // The tables always answer, English when the text names no language.
    auto& labels = tovra::menu_labels(text);
    if (labels.open.empty() || tovra::update_texts(text).menu_label.find("{v}") == std::string_view::npos)
        std::abort();
    if (!lang && labels.open != "Open Tovra")
        std::abort();
    return 0;
}
