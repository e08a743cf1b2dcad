// Deep links of the app's scheme "tovra": the sign-in and e-mail verification links that
// the system hands to the shell, at start or while it runs.
#pragma once

#include "framework/app.h"
#include "shell/deep_link_map.h"
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Main thread: navigates "content" to the page of the event's first acceptable link and
// brings the window forward.
void handle_deep_link_event(const fw::AppHandle& app, const std::string& payload);
// Subscribes handle_deep_link_event to the deep-link event for the life of the process.
void listen_deep_links(const fw::AppHandle& app);

// The page the launcher is to open first: from the links the shell was started with.
std::optional<url::Url> start_target(const fw::AppHandle& app, const url::Url& origin);
// The launcher's local path for that target: "index.html?to=..." or "index.html".
std::string launcher_path(const std::optional<url::Url>& target);

} // namespace tovra
