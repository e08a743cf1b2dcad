// The embedded pages as the framework serves them under app://localhost/.
#include "config/context.h"
#include "framework/local_pages.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

namespace {

std::string script_hash(const std::string& body)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

struct Served : ::testing::Test {
    fw::Context ctx = tovra::build_context(tovra::LocalAssets()).value();
    fw::LocalResponse serve(std::string_view path) { return fw::serve_local(ctx, path); }
};

TEST_F(Served, TheSevenFiles)
{
    std::vector<std::string> paths;
    for (auto& [path, stored] : ctx.assets->iter()) {
        paths.push_back(path);
        auto plain = ctx.assets->get(path);
        ASSERT_TRUE(plain) << path;
        EXPECT_LT(stored.size(), plain->size() + 64) << path; // stored compressed, not plain
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
        (std::vector<std::string> { "/index.html", "/launcher.css", "/launcher.js", "/titlebar.css",
            "/titlebar.html", "/titlebar.js", "/tovra.png" }));

    // Global hashes: the title-bar script's first, each the digest of the plain script.
    auto hashes = ctx.assets->csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], script_hash(*ctx.assets->get("/titlebar.js")));
    EXPECT_EQ(hashes[1], script_hash(*ctx.assets->get("/launcher.js")));
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_EQ(ctx.assets->csp_hashes("/titlebar.html"), hashes);
    EXPECT_EQ(ctx.assets->csp_hashes("/nothing"), hashes);
}

TEST_F(Served, LookupFallbacksAndHeaders)
{
    auto launcher = *ctx.assets->get("/index.html");
    auto titlebar = *ctx.assets->get("/titlebar.html");
    auto hashes = ctx.assets->csp_hashes("/index.html");
    const std::string csp
        = "connect-src 'self' https: http://localhost:* http://127.0.0.1:*; default-src 'self'; "
          "img-src 'self'; script-src 'self' "
        + hashes[0] + " " + hashes[1] + "; style-src 'self'";

    struct C {
        const char* path;
        const std::string* body; // nullptr: check mime only
        const char* mime;
        bool has_csp;
    } cases[] = {
        { "/index.html", &launcher, "text/html", true },
        { "", &launcher, "text/html", true },
        { "/", &launcher, "text/html", true },
        { "/index", &launcher, "text/html", true },
        { "/titlebar", &titlebar, "text/html", true },
        { "/titlebar.html", &titlebar, "text/html", true },
        { "/titlebar.html/", &titlebar, "text/html", true },
        { "/missing.js", &launcher, "text/html", true }, // a missing script shows the launcher
        { "/INDEX.HTML", &launcher, "text/html", true }, // case-sensitive: by fallback only
        { "/a/b/c", &launcher, "text/html", true },
        { "/launcher.js", nullptr, "text/javascript", false },
        { "/titlebar.js", nullptr, "text/javascript", false },
        { "/launcher.css", nullptr, "text/css", false },
        { "/titlebar.css", nullptr, "text/css", false },
        { "/tovra.png", nullptr, "image/png", false },
    };
    for (auto& c : cases) {
        auto r = serve(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.mime, c.mime) << c.path;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body) << c.path;
        }
        EXPECT_EQ(r.csp, c.has_csp ? csp : "") << c.path;
    }
}

TEST_F(Served, PagesAndLogo)
{
    auto launcher = serve("/index.html").body;
    for (auto needle : { "<html lang=\"en\">", "<title>Tovra</title>", "src=\"launcher.js\" defer",
             "id=\"offline\" hidden", "id=\"retry\" type=\"button\"", "width=\"88\" height=\"88\"" })
        EXPECT_NE(launcher.find(needle), std::string::npos) << needle;
    // The policy refuses inline handlers and scripts: the pages must not need any.
    for (auto page : { launcher, serve("/titlebar.html").body }) {
        EXPECT_EQ(page.find(" on"), std::string::npos);
        EXPECT_EQ(page.find("<script>"), std::string::npos);
    }
    auto script = serve("/launcher.js").body;
    EXPECT_EQ(script.find("@TOVRA_"), std::string::npos) << "build placeholder left in the page";
    EXPECT_NE(script.find(std::string("\"") + TOVRA_DEFAULT_ORIGIN + "\""), std::string::npos);

    auto png = serve("/tovra.png").body;
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16)
            | (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 264u);
    EXPECT_EQ(be32(20), 264u);
    EXPECT_EQ(png[24], 8); // bits per channel
    EXPECT_EQ(png[25], 6); // RGBA
}

TEST(LocalAssets, ABrokenStreamCountsAsMissing)
{
    tovra::LocalAssets builtin;
    std::string_view index_stream;
    for (auto& [path, stored] : builtin.iter())
        if (path == "/index.html")
            index_stream = stored;
    ASSERT_FALSE(index_stream.empty());
    std::string truncated(index_stream.substr(0, index_stream.size() / 2));
    std::string trailing = std::string(index_stream) + "x";
    std::string garbage = "not brotli at all";

    tovra::LocalAssets table({ { "/index.html", index_stream }, { "/cut.js", truncated },
                                 { "/tail.js", trailing }, { "/junk.css", garbage } },
        { "'sha256-x'" }, { { "/index.html", { "'sha256-page'" } } });
    EXPECT_TRUE(table.get("/index.html"));
    EXPECT_FALSE(table.get("/cut.js"));
    EXPECT_FALSE(table.get("/tail.js"));
    EXPECT_FALSE(table.get("/junk.css"));
    EXPECT_FALSE(table.get("index.html")); // the leading "/" is part of the key
    EXPECT_EQ(table.csp_hashes("/index.html"), (std::vector<std::string> { "'sha256-x'", "'sha256-page'" }));

    fw::Context ctx = tovra::build_context(std::move(table)).value();
    auto r = fw::serve_local(ctx, "/cut.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_EQ(r.body, *builtin.get("/index.html"));
    EXPECT_NE(r.csp.find("script-src 'self' 'sha256-x' 'sha256-page';"), std::string::npos) << r.csp;
}

} // namespace
