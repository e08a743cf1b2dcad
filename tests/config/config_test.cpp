// The built-in configuration record and the version type it carries.
#include "config/context.h"
#include "framework/updater.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string base64_decode(std::string_view in)
{
    auto bytes = text::base64_decode(in);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<invalid>";
}

TEST(Config, Values)
{
    auto ctx = tovra::build_context(tovra::LocalAssets()).value();
    EXPECT_EQ(ctx.config.product_name, "Tovra");
    EXPECT_EQ(ctx.config.main_binary_name, "tovra");
    EXPECT_EQ(ctx.config.identifier, "com.quorvane.tovra.desktop");
    EXPECT_EQ(ctx.config.identifier.size(), 26u);
    EXPECT_EQ(ctx.config.frontend_dist, "../launcher");
    EXPECT_EQ(ctx.config.bundle_icons,
        (std::vector<std::string> { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
            "icons/icon.icns", "icons/icon.ico" }));
    for (auto& icon : ctx.config.bundle_icons)
        EXPECT_FALSE(read_file(std::string(TOVRA_SOURCE_DIR) + "/" + icon).empty()) << icon;

    std::map<std::string, std::string> csp {
        { "connect-src", "'self' https: http://localhost:* http://127.0.0.1:*" },
        { "default-src", "'self'" },
        { "img-src", "'self'" },
        { "script-src", "'self'" },
        { "style-src", "'self'" },
    };
    EXPECT_EQ(ctx.config.csp, csp);
    EXPECT_EQ(ctx.config.csp["connect-src"].size(), 51u);

    EXPECT_EQ(ctx.package.name, "Tovra");
    EXPECT_EQ(ctx.package.version.to_string(), "0.12.5");
    EXPECT_EQ(ctx.package.version, (fw::SemVer { 0, 12, 5, "", "" }));
    EXPECT_EQ(ctx.package.authors, "Quorvane");
    EXPECT_EQ(ctx.package.crate_name, "tovra-desktop");
    EXPECT_TRUE(ctx.package.description.ends_with(TOVRA_SERVICE_DOMAIN)) << ctx.package.description;
    EXPECT_NE(ctx.package.description.find("desktop edition of Tovra"), std::string_view::npos);

    ASSERT_TRUE(ctx.assets);
    ASSERT_TRUE(ctx.access);
}

TEST(Config, FacilitySettings)
{
    auto ctx = tovra::build_context(tovra::LocalAssets()).value();
    ASSERT_EQ(ctx.config.plugin_config.size(), 2u);
    EXPECT_EQ(ctx.config.plugin_config.at("deep-link").dump(), R"({"desktop":{"schemes":["tovra"]}})");

    auto updater = ctx.config.plugin_config.at("updater");
    std::set<std::string> keys;
    for (auto& [k, v] : updater.items())
        keys.insert(k);
    // Nothing that would loosen transport security or allow downgrades.
    EXPECT_EQ(keys, (std::set<std::string> { "endpoints", "pubkey", "requireSignedVersion", "windows" }));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    EXPECT_EQ(updater["endpoints"][0], std::string(TOVRA_DOWNLOAD_HOST) + "/tovra-desktop/update.json");
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");

    // The key is the base64 of a minisign public key file: comment line, then key line.
    auto pubkey = updater["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = base64_decode(pubkey);
    EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    auto fixtures_key = read_file(std::string(TOVRA_SOURCE_DIR) + "/tests/data/update/test-only.pub");
#ifdef TOVRA_TEST_KEYS
    // A build for the tests trusts the fixtures' key instead of the release key, and gives
    // pages fake capture devices.
    EXPECT_EQ(file, fixtures_key);
    EXPECT_TRUE(ctx.config.mock_capture_devices);
#else
    // Any other build must never trust a key whose secret half is in the repository, nor
    // show pages a fake microphone.
    EXPECT_NE(file, fixtures_key);
    EXPECT_FALSE(ctx.config.mock_capture_devices);
#endif

    // What the update facility takes from the context besides: the version and the names.
    auto settings = fw::UpdaterSettings::from_context(ctx);
    EXPECT_EQ(settings.endpoints, (std::vector<std::string> { updater["endpoints"][0] }));
    EXPECT_EQ(settings.pubkey, pubkey);
    EXPECT_TRUE(settings.require_signed_version);
    EXPECT_EQ(settings.current_version, "0.12.5");
    EXPECT_EQ(settings.executable_name, "tovra");
    EXPECT_EQ(settings.user_agent, "tovra-desktop-updater");
}

TEST(Config, Icons)
{
    auto ctx = tovra::build_context(tovra::LocalAssets()).value();
    const auto& icon = ctx.default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto px = [&](const fw::Image& im, uint32_t x, uint32_t y) { return &im.rgba[(y * im.width + x) * 4]; };
    // Transparent corners stored as black, an opaque dark-blue disc, soft edges in between.
    const uint8_t* corner = px(icon, 0, 0);
    EXPECT_EQ(corner[0] | corner[1] | corner[2] | corner[3], 0);
    const uint8_t* edge = px(icon, 3, 16);
    const uint8_t* inner = px(icon, 8, 22);
    EXPECT_EQ(inner[3], 255);
    EXPECT_LT(inner[0], inner[2]); // blue dominates
    bool partial = false;
    for (uint32_t x = 0; x < 32; ++x)
        partial |= px(icon, x, 16)[3] > 0 && px(icon, x, 16)[3] < 255;
    EXPECT_TRUE(partial) << "edge alpha " << int(edge[3]);

    auto tray = tovra::tray_icon();
    ASSERT_EQ(tray.width, 44u);
    ASSERT_EQ(tray.height, 44u);
    ASSERT_EQ(tray.rgba.size(), 44u * 44u * 4u);
    EXPECT_NE(tray.rgba.data(), icon.rgba.data());
    bool opaque = false;
    for (std::size_t i = 0; i < tray.rgba.size(); i += 4) {
        ASSERT_EQ(tray.rgba[i] | tray.rgba[i + 1] | tray.rgba[i + 2], 0) << "template images are black";
        opaque |= tray.rgba[i + 3] == 255;
    }
    EXPECT_TRUE(opaque);
}

TEST(SemVer, ParseAndPrint)
{
    struct C {
        const char* text;
        bool ok;
    } cases[] = {
        { "0.12.5", true },
        { "1.0.0-alpha.1", true },
        { "1.0.0+build.7", true },
        { "1.0.0-rc-1+sha.abc", true },
        { "18446744073709551615.0.0", true },
        { "1.0", false },
        { "1.0.0.0", false },
        { "01.0.0", false },
        { "1.0.0-01", false },
        { "1.0.0-", false },
        { "1.0.0+", false },
        { "1.0.0-a..b", false },
        { "v1.0.0", false },
        { "1.0.0 ", false },
        { "18446744073709551616.0.0", false },
        { "", false },
        { "1.-1.0", false },
    };
    for (auto& c : cases) {
        auto v = fw::parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v) {
            EXPECT_EQ(v->to_string(), c.text);
        }
    }
    auto v = fw::parse_semver("1.0.0-rc.1+b");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "b");
}

TEST(SemVer, Precedence)
{
    // Ascending, as semver.org lists them; equal build-less neighbours are equivalent.
    const char* order[] = { "0.12.5", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0" };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        auto a = *fw::parse_semver(order[i]);
        auto b = *fw::parse_semver(order[i + 1]);
        EXPECT_TRUE(a < b) << order[i] << " < " << order[i + 1];
        EXPECT_TRUE(b > a);
    }
    auto x = *fw::parse_semver("1.0.0+a");
    auto y = *fw::parse_semver("1.0.0+b");
    EXPECT_TRUE((x <=> y) == 0);
    EXPECT_FALSE(x == y);
}

} // namespace
