#include "config/context.h"

#include <string>

namespace tovra {

namespace {

// The regular form: "allow-c" allows exactly [c], "deny-c" denies exactly [c], with the
// command's '_' written as '-' in the identifier.
void add_allow_deny(fw::Manifest& m, const std::vector<std::string>& commands)
{
    for (const auto& c : commands) {
        std::string id = c;
        for (auto& ch : id)
            if (ch == '_')
                ch = '-';
        m.permissions.push_back({ "allow-" + id, { c }, {} });
        m.permissions.push_back({ "deny-" + id, {}, { c } });
    }
}

} // namespace

std::vector<fw::Manifest> builtin_manifests()
{
    std::vector<fw::Manifest> out;

    fw::Manifest app { std::string(fw::APP_MANIFEST), {} };
    add_allow_deny(app, { "app_menu", "clear_notifications", "notify", "shell_page", "update_apply" });
    out.push_back(std::move(app));

    // The window commands the framework offers pages. No page is granted any but the
    // title bar's four; the table holds them so that a capability can name them.
    fw::Manifest window { "core:window", {} };
    add_allow_deny(window, { "close", "minimize", "start_dragging", "toggle_maximize" });
    out.push_back(std::move(window));

    return out;
}

std::vector<fw::Capability> builtin_capabilities()
{
    fw::Capability titlebar;
    titlebar.identifier = "titlebar-page";
    titlebar.local = true;
    titlebar.webviews = { std::string(TITLEBAR_LABEL) };
    titlebar.permissions = {
        "allow-app-menu",
        "allow-update-apply",
        "core:window:allow-close",
        "core:window:allow-minimize",
        "core:window:allow-start-dragging",
        "core:window:allow-toggle-maximize",
    };
    return { titlebar };
}

} // namespace tovra
