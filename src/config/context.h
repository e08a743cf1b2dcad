// The built-in configuration: everything the framework needs to build the app, carried
// inside the program (no configuration file is read at run time).
#pragma once

#include "config/local_assets.h"
#include "config/scheme.h"
#include "framework/access.h"
#include "framework/context.h"

#include <string_view>
#include <vector>

namespace tovra {

inline constexpr std::string_view IDENTIFIER = "com.quorvane.tovra.desktop";
// The key of the shell's own permission manifest.
inline constexpr std::string_view APP_ACL = "__app-acl__";

// The complete context, built once per process (the caller picks the thread).
fw::Context build_context(LocalAssets assets);

// The permission manifests: the app's own commands and the framework commands that pages
// could be granted.
std::vector<fw::Manifest> builtin_manifests();
// The grants of the title-bar page: six commands for the webview "titlebar" on local pages.
std::vector<fw::Capability> builtin_capabilities();

// The package version as a semantic version; throws std::invalid_argument when the text
// is not one (a build fault that ends the context thread).
fw::SemVer package_version(std::string_view text);

// The tray's own picture: a template image (black on transparent), not the window icon.
fw::Image tray_icon();

} // namespace tovra
