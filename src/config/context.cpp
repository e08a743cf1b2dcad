#include "config/context.h"

#include "config/generated_data.h"
#include "tovra_version.h"

#include <fmt/format.h>
#include <stdexcept>

namespace tovra {

namespace {

constexpr std::string_view AUTHORS = "Quorvane";
constexpr std::string_view DESCRIPTION = "Tovra desktop, the desktop edition of Tovra: a native shell around "
                                         "the web service at " TOVRA_SERVICE_DOMAIN;
constexpr std::string_view SOURCE_PACKAGE = "tovra-desktop";
constexpr std::string_view PACKAGE_VERSION = TOVRA_VERSION;

} // namespace

fw::Context build_context(LocalAssets assets)
{
    fw::Context ctx;
    auto& config = ctx.config;
    config.product_name = "Tovra";
    config.main_binary_name = "tovra";
    config.identifier = std::string(IDENTIFIER);

    config.csp = {
        { "connect-src", "'self' https: http://localhost:* http://127.0.0.1:*" },
        { "default-src", "'self'" },
        { "img-src", "'self'" },
        { "script-src", "'self'" },
        { "style-src", "'self'" },
    };

    config.frontend_dist = "../launcher";
    config.bundle_icons = {
        "icons/32x32.png",
        "icons/128x128.png",
        "icons/128x128@2x.png",
        "icons/icon.icns",
        "icons/icon.ico",
    };
    config.linux_package_release = "1";

    using nlohmann::json;
    json deep_link = json::object();
    deep_link["desktop"]["schemes"] = json::array({ std::string(DEEP_LINK_SCHEME) });
    config.plugin_config["deep-link"] = std::move(deep_link);

    json updater = json::object();
    updater["endpoints"] = json::array({ std::string(TOVRA_DOWNLOAD_HOST) + "/tovra-desktop/update.json" });
    updater["pubkey"] = std::string(generated::UPDATE_PUBKEY);
    updater["requireSignedVersion"] = true;
    updater["windows"]["installMode"] = "passive";
    config.plugin_config["updater"] = std::move(updater);

    ctx.assets = std::make_unique<LocalAssets>(std::move(assets));

    ctx.package.name = config.product_name;
    ctx.package.version = package_version(PACKAGE_VERSION);
    ctx.package.authors = AUTHORS;
    ctx.package.description = DESCRIPTION;
    ctx.package.crate_name = SOURCE_PACKAGE;

    ctx.access = std::make_unique<fw::AccessTable>(builtin_manifests(), builtin_capabilities());

    ctx.default_window_icon = { 32, 32, std::span<const uint8_t>(generated::WINDOW_ICON_RGBA, 4096) };
    return ctx;
}

fw::SemVer package_version(std::string_view text)
{
    auto version = fw::parse_semver(text);
    // A constant of the program: the context thread ends with it and the start reports it.
    if (!version)
        throw std::invalid_argument(fmt::format("package version {} is not a semantic version", text));
    return *version;
}

fw::Image tray_icon()
{
    return { generated::TRAY_ICON_WIDTH, generated::TRAY_ICON_HEIGHT,
        std::span<const uint8_t>(generated::TRAY_ICON_RGBA,
            std::size_t(generated::TRAY_ICON_WIDTH) * generated::TRAY_ICON_HEIGHT * 4) };
}

} // namespace tovra
