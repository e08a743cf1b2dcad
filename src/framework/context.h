// The application's built-in configuration record, handed to the framework when the
// app is built. Product-agnostic: the product fills it (config/), the framework reads it.
#pragma once

#include "framework/access.h"
#include "framework/assets.h"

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

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    std::string to_string() const;
    // Precedence of semantic versions: a pre-release sorts before its release, pre-release
    // identifiers compare numerically or by ASCII, and build metadata is ignored (so two
    // versions can be equivalent yet not equal).
    friend std::weak_ordering operator<=>(const SemVer&, const SemVer&);
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Strict semantic version "MAJOR.MINOR.PATCH[-pre][+build]".
std::optional<SemVer> parse_semver(std::string_view);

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
