#include "config/context.h"

#include "config/generated_data.h"
#include "tovra_version.h"

#include <fmt/format.h>

namespace tovra {

namespace {

constexpr std::string_view AUTHORS = "Quorvane";
constexpr std::string_view DESCRIPTION = "Tovra desktop, the desktop edition of Tovra: a native shell around "
                                         "the web service at " TOVRA_SERVICE_DOMAIN;
constexpr std::string_view SOURCE_PACKAGE = "tovra-desktop";
constexpr std::string_view PACKAGE_VERSION = TOVRA_VERSION;
// Set by the build, which names the installed files after the identifier too.
constexpr std::string_view IDENTIFIER = TOVRA_APP_ID;

} // namespace

fw::Result<fw::Context> build_context(LocalAssets assets)
{
    fw::Context ctx;
    auto& config = ctx.config;
    config.product_name = std::string(PRODUCT_NAME);
    config.main_binary_name = TOVRA_EXECUTABLE_NAME;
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
#ifdef TOVRA_MOCK_CAPTURE_DEVICES
    config.mock_capture_devices = true;
#endif

    ctx.assets = std::make_unique<LocalAssets>(std::move(assets));

    ctx.package.name = config.product_name;
    auto version = package_version(PACKAGE_VERSION);
    if (!version)
        return version.error();
    ctx.package.version = version.value();
    ctx.package.authors = AUTHORS;
    ctx.package.description = DESCRIPTION;
    ctx.package.crate_name = SOURCE_PACKAGE;

    auto access = fw::AccessTable::create(builtin_manifests(), builtin_capabilities());
    if (!access)
        return access.error();
    ctx.access = std::move(access).value();

    ctx.default_window_icon = { 32, 32, std::span<const uint8_t>(generated::WINDOW_ICON_RGBA, 4096) };
    return ctx;
}

fw::Result<fw::SemVer> package_version(std::string_view text)
{
    auto version = fw::parse_semver(text);
    if (!version)
        return fw::fail(fmt::format("package version {} is not a semantic version", text));
    return *version;
}

fw::Image tray_icon()
{
    return { generated::TRAY_ICON_WIDTH, generated::TRAY_ICON_HEIGHT,
        std::span<const uint8_t>(generated::TRAY_ICON_RGBA,
            std::size_t(generated::TRAY_ICON_WIDTH) * generated::TRAY_ICON_HEIGHT * 4) };
}

} // namespace tovra
