// The application's built-in configuration record, handed to the framework when the
// app is built. Product-agnostic: the product fills it (config/), the framework reads it.
#pragma once

#include "framework/access.h"
#include "framework/assets.h"
#include "framework/version.h"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct PackageMeta {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name; // the source package name
};

struct BuiltInConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string identifier;
    // Directive -> sources; the framework writes them as one header.
    std::map<std::string, std::string> csp;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::string linux_package_release = "1";
    // Facility name -> settings ("deep-link", "updater").
    std::map<std::string, nlohmann::json> plugin_config;
    // Pages get the engine's fake microphone and camera instead of the machine's devices:
    // for builds that only tests run.
    bool mock_capture_devices = false;
};

struct Image {
    uint32_t width = 0, height = 0;
    std::span<const uint8_t> rgba; // straight alpha, rows from the top
};

struct Context {
    BuiltInConfig config;
    std::unique_ptr<AssetProvider> assets;
    Image default_window_icon;
    PackageMeta package;
    std::unique_ptr<AccessTable> access;
};

} // namespace fw
