// The real update client against a local HTTPS server with a test CA of its own (trusted
// only through SSL_CERT_FILE): manifest, download with its size, signature, and refusals.
#include "framework/gtk/minisign.h"
#include "framework/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write(const fs::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

std::string b64(const std::string& in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += t[(v >> k) & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

class UpdateClient : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline pid_t server = 0;
    static inline int port = 0;
    static inline std::string package;

    static std::string sign(const std::string& file, const std::string& trusted)
    {
        std::string cmd = std::string(MINISIGN)
            + " -S -q -s '" TOVRA_SOURCE_DIR "/tests/data/update/test-only.key' -m '"
            + (dir / "www" / file).string() + "' -x '" + (dir / "sig").string() + "' -t '" + trusted
            + "' </dev/null";
        if (std::system(cmd.c_str()) != 0)
            return {};
        return b64(read(dir / "sig"));
    }
    static void manifest(const std::string& name, const std::string& version, const std::string& path,
        const std::string& signature)
    {
        write(dir / "www" / name,
            "{\"version\":\"" + version
                + "\",\"notes\":\"n\",\"pub_date\":\"2026-01-31T12:00:00Z\",\"platforms\":{\"linux-"
                + machine() + "\":{\"url\":\"https://127.0.0.1:" + std::to_string(port) + path
                + "\",\"signature\":\"" + signature + "\"}}}");
    }
    static std::string machine()
    {
        std::string m;
        FILE* f = popen("uname -m", "r");
        char buf[64];
        while (fgets(buf, sizeof buf, f))
            m += buf;
        pclose(f);
        while (!m.empty() && m.back() == '\n')
            m.pop_back();
        return m;
    }

    static void SetUpTestSuite()
    {
        dir = fs::temp_directory_path() / ("tovra-update-client-" + std::to_string(::getpid()));
        fs::create_directories(dir / "www");
        package = "#!/bin/sh\necho 0.13.0\n" + std::string(200'000, 'p');
        write(dir / "www" / "tovra", package);
        auto tampered = package;
        tampered[100] = 'q';
        write(dir / "www" / "tampered", tampered);

        std::string server_py = TOVRA_SOURCE_DIR "/tests/update/https_server.py";
        std::string www = (dir / "www").string(), certs = (dir / "certs").string(),
                    port_file = (dir / "port").string();
        std::string log = (dir / "server.log").string();
        std::vector<std::string> args { "python3", server_py, "--dir", www, "--certs", certs, "--port-file",
            port_file };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawnp(&server, "python3", &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 300 && !fs::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(dir / "port")) << read(dir / "server.log");
        port = std::stoi(read(dir / "port"));
        setenv("SSL_CERT_FILE", (dir / "certs" / "ca.crt").c_str(), 1);

        const auto good = sign("tovra", "version:0.13.0 file:tovra-0.13.0");
        ASSERT_FALSE(good.empty());
        manifest("update.json", "0.13.0", "/tovra", good);
        manifest("same.json", "0.12.5", "/tovra", good);
        manifest("prerelease.json", "0.12.5-rc.1", "/tovra", good);
        manifest("missing.json", "0.13.0", "/not-there", good);
        manifest("nolength.json", "0.13.0", "/nolength/tovra", good);
        manifest("tampered.json", "0.13.0", "/tampered", good);
        manifest("other-version.json", "0.13.0", "/tovra", sign("tovra", "version:0.12.9"));
    }
    static void TearDownTestSuite()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        unsetenv("SSL_CERT_FILE");
        fs::remove_all(dir);
    }

    fw::UpdaterBuilder builder(const std::string& manifest_name)
    {
        fw::UpdaterSettings s;
        s.endpoints = { "https://127.0.0.1:" + std::to_string(port) + "/" + manifest_name };
        s.pubkey = b64(read(TOVRA_SOURCE_DIR "/tests/data/update/test-only.pub"));
        s.require_signed_version = true;
        s.current_version = "0.12.5";
        return fw::gtk::make_curl_updater(s)->builder();
    }
    std::unique_ptr<fw::UpdateClient> client(const std::string& manifest_name)
    {
        auto c = builder(manifest_name).build();
        EXPECT_TRUE(c.ok()) << c.message();
        return c.ok() ? std::move(c).value() : nullptr;
    }

    struct Downloaded {
        fw::Result<std::vector<uint8_t>> bytes { std::vector<uint8_t> {} };
        std::vector<std::pair<std::size_t, std::optional<uint64_t>>> pieces;
        int finished = 0;
    };
    Downloaded download(fw::UpdateClient& c, const fw::UpdateInfo& info)
    {
        Downloaded d;
        d.bytes = c.download(
            info, [&](std::size_t n, std::optional<uint64_t> size) { d.pieces.emplace_back(n, size); },
            [&] { ++d.finished; });
        return d;
    }
};

TEST_F(UpdateClient, ChecksDownloadsAndVerifies)
{
    auto c = client("update.json");
    ASSERT_TRUE(c);
    auto found = c->check();
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_TRUE(*found);
    const auto& info = **found;
    EXPECT_EQ(info.version, "0.13.0");
    EXPECT_EQ(info.notes, "n");
    EXPECT_EQ(info.download_url, "https://127.0.0.1:" + std::to_string(port) + "/tovra");

    auto d = download(*c, info);
    ASSERT_TRUE(d.bytes.ok()) << d.bytes.message();
    EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), package);
    EXPECT_EQ(d.finished, 1);
    ASSERT_GT(d.pieces.size(), 1u); // 200 kB arrive in several pieces
    uint64_t total = 0;
    for (auto [n, size] : d.pieces) {
        total += n;
        EXPECT_EQ(size, package.size());
    }
    EXPECT_EQ(total, package.size());
    EXPECT_TRUE(c->verify(info, *d.bytes).ok());
    EXPECT_NE(read(dir / "server.log").find("\"GET /tovra HTTP/1.1\" 200 - accept=application/octet-stream"),
        std::string::npos);
}

TEST_F(UpdateClient, OnlyNewerVersionsAreOffered)
{
    for (const char* m : { "same.json", "prerelease.json" }) {
        auto c = client(m);
        ASSERT_TRUE(c);
        auto found = c->check();
        ASSERT_TRUE(found.ok()) << found.message();
        EXPECT_FALSE(*found) << m;
    }
}

TEST_F(UpdateClient, FailuresCarryTheirReason)
{
    {
        auto c = client("missing.json");
        auto d = download(*c, *c->check().value());
        ASSERT_FALSE(d.bytes.ok());
        EXPECT_EQ(d.bytes.message(), "update download answered with status 404");
        EXPECT_EQ(d.finished, 0);
    }
    {
        auto c = client("nolength.json");
        auto info = *c->check().value();
        auto d = download(*c, info);
        ASSERT_TRUE(d.bytes.ok()) << d.bytes.message();
        for (auto [n, size] : d.pieces)
            EXPECT_EQ(size, std::nullopt);
        EXPECT_TRUE(c->verify(info, *d.bytes).ok());
    }
    {
        auto c = client("tampered.json");
        auto info = *c->check().value();
        auto d = download(*c, info);
        ASSERT_TRUE(d.bytes.ok());
        auto r = c->verify(info, *d.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "update signature does not match the package");
    }
    {
        auto c = client("other-version.json");
        auto info = *c->check().value();
        auto d = download(*c, info);
        ASSERT_TRUE(d.bytes.ok());
        auto r = c->verify(info, *d.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(
            r.message(), "update signature is not for version 0.13.0 (trusted comment: version:0.12.9)");
    }
    {
        auto c = client("no-such-manifest.json");
        auto r = c->check();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "update manifest request answered with status 404");
    }
}

TEST_F(UpdateClient, HttpsOnlyAndOnlyTrustedCertificates)
{
    auto b = builder("update.json");
    auto r = b.endpoints({ *url::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/update.json") });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(),
        "update endpoint must use https: http://127.0.0.1:" + std::to_string(port) + "/update.json");
    EXPECT_TRUE(b.build().ok()); // the refused list left the configured one in place

    // A configured endpoint that is not https fails the build of the client.
    fw::UpdaterSettings s = b.settings();
    s.endpoints = { "http://127.0.0.1/update.json" };
    auto built = fw::gtk::make_curl_updater(s)->builder().build();
    ASSERT_FALSE(built.ok());

    // Without the test CA the server's certificate is not trusted.
    std::string ca = std::getenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_FILE"); // the system's CAs only
    auto c = client("update.json");
    auto found = c->check();
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.message().find("could not fetch the update manifest: SSL certificate problem"),
        std::string::npos)
        << found.message();
}

} // namespace
