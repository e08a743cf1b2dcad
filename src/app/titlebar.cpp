#include "app/titlebar.h"

#include "framework/log.h"
#include "shell/i18n.h"
#include "text/text.h"

#include <fmt/format.h>

namespace tovra {

namespace {

std::string update_piece(std::string_view lang, const TitlebarUpdate& u)
{
    const auto& texts = update_texts(lang);
    const auto& stage = u.stage;
    std::string text;
    std::string progress = "null";
    switch (stage.kind) {
    case update::UpdateStage::Kind::Ready:
        text = fill(texts.titlebar_ready, "{v}", u.version);
        break;
    case update::UpdateStage::Kind::Downloading:
        if (stage.percent) {
            progress = std::to_string(unsigned(*stage.percent));
            text = fill(texts.downloading_percent, "{p}", progress);
        } else {
            text = texts.downloading;
        }
        break;
    case update::UpdateStage::Kind::Installing:
        text = texts.installing;
        break;
    case update::UpdateStage::Kind::Restarting:
        text = texts.restarting;
        break;
    }
    return fmt::format("__titlebar.update({{ stage: {}, text: {}, hint: {}, progress: {}, busy: {} }});",
        text::json_string(stage.name()), text::json_string(text),
        text::json_string(fill(texts.prompt_message, "{v}", u.version)), progress,
        stage.busy() ? "true" : "false");
}

} // namespace

bool is_dark(Rgb c)
{
    // Red and green products first, blue last, all in single precision: the edge at 128
    // depends on it.
    float l = 0.2126f * float(c.r) + 0.7152f * float(c.g);
    l = l + 0.0722f * float(c.b);
    return l < 128.0f;
}

std::string titlebar_script(bool maximized, std::string_view lang, std::optional<Rgb> background,
    const std::optional<TitlebarUpdate>& update)
{
    std::string s = fmt::format("if (window.__titlebar) {{ __titlebar.maximized({}); __titlebar.lang({});",
        maximized ? "true" : "false", text::json_string(lang));
    if (background)
        s += fmt::format(" __titlebar.theme('rgb({}, {}, {})', {});", unsigned(background->r),
            unsigned(background->g), unsigned(background->b), is_dark(*background) ? "true" : "false");
    s += " if (__titlebar.update) ";
    s += update ? update_piece(lang, *update) : std::string("__titlebar.update(null);");
    s += " }";
    return s;
}

void push_titlebar_state(const fw::AppHandle& app)
{
    auto webview = app->get_webview(std::string(TITLEBAR_LABEL));
    if (!webview)
        return;
    auto shell = app->try_state<Shell>();
    if (!shell)
        return;
    PageState page = shell->page.get();
    bool maximized = shell->maximized.load();

    std::optional<TitlebarUpdate> update;
    if (auto pending = app->try_state<update::Pending>()) {
        // `version` before `ui`, both only while copying.
        std::lock_guard version_lock(pending->version.lock);
        if (pending->version.value) {
            std::lock_guard ui_lock(pending->ui.lock);
            if (pending->ui.value)
                update = TitlebarUpdate { *pending->version.value, *pending->ui.value };
        }
    }
    fw::log::log_if_failed(LOG_TARGET,
        webview->eval(titlebar_script(maximized, page.lang, page.background, update)),
        "the title bar's state was not pushed");
}

} // namespace tovra
