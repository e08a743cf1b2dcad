// The built-in configuration: everything the framework needs to build the app, carried
// inside the program (no configuration file is read at run time).
#pragma once

#include "config/local_assets.h"
#include "config/product.h"
#include "framework/access.h"
#include "framework/context.h"

#include <string_view>
#include <vector>

namespace tovra {

// The complete context, built once per process (the caller picks the thread). Fails on a
// fault of the build: a package version or a built-in capability that is not one.
fw::Result<fw::Context> build_context(LocalAssets assets);

// The permission manifests: the app's own commands and the framework commands that pages
// could be granted.
std::vector<fw::Manifest> builtin_manifests();
// The webview of a title-bar page, which the built-in grants name.
inline constexpr std::string_view TITLEBAR_LABEL = "titlebar";
// The grants of the title-bar page: six commands for the webview "titlebar" on local pages.
std::vector<fw::Capability> builtin_capabilities();

// The package version as a semantic version; fails when the text is not one.
fw::Result<fw::SemVer> package_version(std::string_view text);

// The tray's own picture: a template image (black on transparent), not the window icon.
fw::Image tray_icon();

} // namespace tovra
