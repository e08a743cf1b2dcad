// The script the shell injects at document start into every top-level page of "content".
#pragma once

#include "url/url.h"

#include <string>
#include <string_view>

namespace tovra {

// The platform name the page sees; anything but "macos" selects the non-mac keys.
inline constexpr std::string_view PLATFORM_NAME = "linux";

// The script text with its three placeholders.
std::string_view injected_script_template();

// Fills in version, platform and origin (the origin last, so nothing in it is replaced).
std::string prepare_injected_script(const url::Url& origin);

} // namespace tovra
