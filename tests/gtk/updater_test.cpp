// The real update client against a local HTTPS server with a test CA of its own (trusted
// only through SSL_CERT_FILE): manifest, download with its size, signature, and refusals.
#include "framework/gtk/curl_updater.h"
#include "framework/updater.h"
#include "support/base64.h"
#include "support/checks.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using tovra::testing::base64;
using tovra::testing::read_file;
using tovra::testing::write_file;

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
        return base64(read_file(dir / "sig"));
    }
    static std::string base() { return "https://127.0.0.1:" + std::to_string(port); }
    // `path` is on the server unless it is a whole URL.
    static void manifest(const std::string& name, const std::string& version, const std::string& path,
        const std::string& signature)
    {
        std::string url = path.starts_with("/") ? base() + path : path;
        write_file(dir / "www" / name,
            "{\"version\":\"" + version
                + "\",\"notes\":\"n\",\"pub_date\":\"2026-01-31T12:00:00Z\",\"platforms\":{\"linux-"
                + machine() + "\":{\"url\":\"" + url + "\",\"signature\":\"" + signature + "\"}}}");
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
        write_file(dir / "www" / "tovra", package);
        auto tampered = package;
        tampered[100] = 'q';
        write_file(dir / "www" / "tampered", tampered);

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
        ASSERT_TRUE(
            tovra::testing::eventually([&] { return fs::exists(dir / "port"); }, std::chrono::seconds(15)))
            << read_file(dir / "server.log");
        port = std::stoi(read_file(dir / "port"));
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
        manifest("http-package.json", "0.13.0", "http://127.0.0.1:" + std::to_string(port) + "/tovra", good);
        manifest("to-http.json", "0.13.0",
            base() + "/redirect?to=http://127.0.0.1:" + std::to_string(port) + "/tovra", good);
        manifest("to-https.json", "0.13.0", base() + "/redirect?to=" + base() + "/tovra", good);
        // Just over the cap, and otherwise a manifest like the others.
        auto text = read_file(dir / "www" / "update.json");
        write_file(dir / "www" / "huge.json", text + std::string((1 << 20) + 1 - text.size(), ' '));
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

    // Packages are staged in a folder of the test's own, so that what is left there can be
    // checked (the real client stages beside the executable).
    static fs::path stage() { return dir / "stage"; }
    static std::vector<fs::path> staged()
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(stage()))
            out.push_back(e.path());
        return out;
    }

    fw::UpdaterSettings settings(const std::string& manifest_name)
    {
        fw::UpdaterSettings s;
        s.endpoints = { base() + "/" + manifest_name };
        s.pubkey = base64(read_file(TOVRA_SOURCE_DIR "/tests/data/update/test-only.pub"));
        s.require_signed_version = true;
        s.current_version = "0.12.5";
        fs::create_directories(stage());
        s.staging_dir = stage().string();
        return s;
    }
    fw::UpdaterBuilder builder(const std::string& manifest_name)
    {
        return fw::gtk::make_curl_updater(settings(manifest_name))->builder();
    }
    std::unique_ptr<fw::UpdateClient> client(const fw::UpdaterSettings& s)
    {
        auto c = fw::gtk::make_curl_updater(s)->builder().build();
        EXPECT_TRUE(c.ok()) << c.message();
        return c.ok() ? std::move(c).value() : nullptr;
    }
    std::unique_ptr<fw::UpdateClient> client(const std::string& manifest_name)
    {
        return client(settings(manifest_name));
    }
    // An update whose package is at `path` on the server.
    static fw::UpdateInfo update_at(const std::string& path)
    {
        fw::UpdateInfo info;
        info.version = "0.13.0";
        info.current_version = "0.12.5";
        info.download_url = base() + path;
        return info;
    }

    struct Downloaded {
        fw::Result<std::unique_ptr<fw::UpdatePackage>> package { nullptr };
        std::vector<std::pair<std::size_t, std::optional<uint64_t>>> pieces;
        uint64_t received = 0;
        int finished = 0;
        std::chrono::steady_clock::duration took {};
    };
    Downloaded download(fw::UpdateClient& c, const fw::UpdateInfo& info)
    {
        Downloaded d;
        auto start = std::chrono::steady_clock::now();
        d.package = c.download(
            info,
            [&](std::size_t n, std::optional<uint64_t> size) {
                d.pieces.emplace_back(n, size);
                d.received += n;
            },
            [&] { ++d.finished; });
        d.took = std::chrono::steady_clock::now() - start;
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
    ASSERT_TRUE(d.package.ok()) << d.package.message();
    // The package is a file in the staging folder, not bytes held in memory.
    auto files = staged();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with(".gtk_updater_test.update-")) << files[0];
    EXPECT_EQ(read_file(files[0]), package);
    EXPECT_EQ((*d.package)->size(), package.size());
    EXPECT_EQ(d.finished, 1);
    ASSERT_GT(d.pieces.size(), 1u); // 200 kB arrive in several pieces
    uint64_t total = 0;
    for (auto [n, size] : d.pieces) {
        total += n;
        EXPECT_EQ(size, package.size());
    }
    EXPECT_EQ(total, package.size());
    EXPECT_TRUE(c->verify(info, **d.package).ok());
    d.package.value().reset();
    EXPECT_TRUE(staged().empty()) << "a package that is not installed is removed";
    EXPECT_NE(
        read_file(dir / "server.log").find("\"GET /tovra HTTP/1.1\" 200 - accept=application/octet-stream"),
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
        ASSERT_FALSE(d.package.ok());
        EXPECT_EQ(d.package.message(), "update download answered with status 404");
        EXPECT_EQ(d.finished, 0);
        EXPECT_TRUE(staged().empty());
    }
    {
        auto c = client("nolength.json");
        auto info = *c->check().value();
        auto d = download(*c, info);
        ASSERT_TRUE(d.package.ok()) << d.package.message();
        for (auto [n, size] : d.pieces)
            EXPECT_EQ(size, std::nullopt);
        EXPECT_TRUE(c->verify(info, **d.package).ok());
    }
    // Packages that download whole and fail their signature check.
    for (auto [manifest, why] : {
             std::pair { "tampered.json", "update signature does not match the package" },
             std::pair { "other-version.json",
                 "update signature is not for version 0.13.0 (trusted comment: version:0.12.9)" },
         }) {
        SCOPED_TRACE(manifest);
        auto c = client(manifest);
        auto info = *c->check().value();
        auto d = download(*c, info);
        ASSERT_TRUE(d.package.ok());
        auto r = c->verify(info, **d.package);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), why);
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

TEST_F(UpdateClient, TrustDefences)
{
    // A manifest over the size cap.
    {
        auto r = client("huge.json")->check();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "update manifest is too large");
    }
    // A package URL that is not https, named by the manifest or reached by a redirect.
    {
        auto c = client("http-package.json");
        auto d = download(*c, *c->check().value());
        ASSERT_FALSE(d.package.ok());
        EXPECT_EQ(d.package.message(),
            "refusing a non-https URL: http://127.0.0.1:" + std::to_string(port) + "/tovra");
    }
    {
        auto c = client("to-http.json");
        auto d = download(*c, *c->check().value());
        ASSERT_FALSE(d.package.ok());
        EXPECT_TRUE(d.package.message().starts_with("update download failed: Protocol \"http\""))
            << d.package.message();
        EXPECT_EQ(d.received, 0u);
        // The same redirect to an https URL is followed: it was the protocol that was refused.
        auto followed = client("to-https.json");
        auto info = *followed->check().value();
        auto ok = download(*followed, info);
        ASSERT_TRUE(ok.package.ok()) << ok.package.message();
        EXPECT_TRUE(followed->verify(info, **ok.package).ok());
    }
    EXPECT_TRUE(staged().empty());
}

TEST_F(UpdateClient, AStalledDownloadFailsWithinItsRateWindow)
{
    auto s = settings("update.json");
    s.download.min_rate = 1024;
    s.download.rate_window = std::chrono::seconds(2);
    auto c = client(s);
    // 2 bytes a second of an announced 200 kB: the deadline for that size is minutes away.
    auto d = download(*c, update_at("/stream?send=200000&rate=2&length=200000"));
    ASSERT_FALSE(d.package.ok());
    EXPECT_EQ(d.package.message(), "update download stalled: under 1024 bytes/s over 2 s");
    EXPECT_GT(d.received, 0u) << "it did trickle";
    EXPECT_LT(d.took, std::chrono::seconds(30)) << "ended by the rate, not by the deadline";
    EXPECT_EQ(d.finished, 0);
    EXPECT_TRUE(staged().empty());
}

TEST_F(UpdateClient, AThrottledDownloadFailsAtTheDeadlineForItsSize)
{
    auto s = settings("update.json");
    s.download.min_rate = 1024;
    s.download.rate_window = std::chrono::seconds(2);
    // 1 MiB at 256 KiB/s, plus 1 s: 5 s. The server keeps above the rate floor, but needs a
    // minute for the whole.
    s.download.min_average_rate = 256 * 1024;
    s.download.allowance = std::chrono::seconds(1);
    auto c = client(s);
    auto d = download(*c, update_at("/stream?send=1048576&rate=16384&length=1048576"));
    ASSERT_FALSE(d.package.ok());
    EXPECT_EQ(d.package.message(), "update download not finished within 5 s");
    EXPECT_GT(d.received, 16'384u);
    EXPECT_LT(d.received, 1'048'576u);
    EXPECT_TRUE(staged().empty());
}

TEST_F(UpdateClient, APackageOverTheCapFailsAsItArrives)
{
    auto s = settings("update.json");
    s.download.max_bytes = 1 << 20;
    auto c = client(s);
    // Announced over the cap: refused before a byte is kept.
    auto d = download(*c, update_at("/stream?send=2097152&length=2097152"));
    ASSERT_FALSE(d.package.ok());
    EXPECT_EQ(d.package.message(), "update package is too large");
    EXPECT_EQ(d.received, 0u);
    // Not announced: refused once the bytes reach the cap, however many more would come.
    d = download(*c, update_at("/stream?send=endless"));
    ASSERT_FALSE(d.package.ok());
    EXPECT_EQ(d.package.message(), "update package is too large");
    EXPECT_LE(d.received, 1u << 20);
    EXPECT_GT(d.received, (1u << 20) - (1u << 17));
    EXPECT_TRUE(staged().empty());
}

// What a killed download left is removed before the next one starts: only regular files
// named as this client names its packages, that no live download holds.
TEST_F(UpdateClient, ADownloadFirstRemovesPackagesThatKilledDownloadsLeft)
{
    // The client names a package after the running executable, here this test.
    const std::string prefix = ".gtk_updater_test.update-";
    auto c = client("update.json");
    ASSERT_TRUE(c);
    auto info = *c->check().value();
    const fs::path outside = dir / "not-a-package";
    write_file(outside, "keep");

    const std::vector<std::string> stale { prefix + "AbC123", prefix + "zzzzzz", prefix + "000000" };
    for (const auto& name : stale)
        write_file(stage() / name, "half a package");
    std::vector<std::string> kept { prefix + "AbC12", prefix + "AbC1234", prefix + "AbC-23",
        prefix + "AbC12\xc3\xa9", "gtk_updater_test.update-AbC123", ".other.update-AbC123",
        prefix + "AbC123.part" };
    for (const auto& name : kept)
        write_file(stage() / name, "not ours");
    // A link and a folder with a package's name, and the package of a download under way
    // in another process (it holds the lock on its file).
    kept.push_back(prefix + "Lnk123");
    fs::create_symlink(outside, stage() / kept.back());
    kept.push_back(prefix + "Dir123");
    fs::create_directory(stage() / kept.back());
    kept.push_back(prefix + "Liv123");
    write_file(stage() / kept.back(), "downloading");
    int live = ::open((stage() / kept.back()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    // Another user's file (only a test run as root can make one).
    write_file(stage() / (prefix + "Oth123"), "theirs");
    if (::chown((stage() / (prefix + "Oth123")).c_str(), 65534, 65534) == 0)
        kept.push_back(prefix + "Oth123");
    else
        fs::remove(stage() / (prefix + "Oth123"));

    // While it downloads, the client's own package is held like that one.
    bool own_held = false;
    auto package = c->download(
        info,
        [&](std::size_t, std::optional<uint64_t>) {
            for (const auto& e : fs::directory_iterator(stage())) {
                auto name = e.path().filename().string();
                if (e.is_regular_file() && name.starts_with(prefix)
                    && std::find(kept.begin(), kept.end(), name) == kept.end()) {
                    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
                    own_held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                    ::close(fd);
                }
            }
        },
        [] {});
    ASSERT_TRUE(package.ok()) << package.message();
    EXPECT_TRUE(own_held) << "the package being downloaded is locked";
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage() / name))) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(stage() / name))) << name;
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_EQ(staged().size(), kept.size() + 1) << "the new package is the only other file";

    package.value().reset();
    ::close(live);
    for (const auto& name : kept)
        fs::remove(stage() / name);
    EXPECT_TRUE(staged().empty());
}

// Resident memory in KiB from /proc/self/status ("VmRSS", or the peak "VmHWM").
long status_kb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

TEST_F(UpdateClient, MemoryDoesNotGrowWithThePackageSize)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks resident in its quarantine (256 MiB), so the peak
    // grows with every buffer the download passes through and freed again.
    GTEST_SKIP() << "the peak counts AddressSanitizer's quarantine of freed memory";
#endif
    // Two signed packages, one 8 times the size of the other.
    const std::size_t small_size = 8u << 20, large_size = 64u << 20;
    std::string bytes(large_size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "www" / "small", bytes.substr(0, small_size));
    write_file(dir / "www" / "large", bytes);
    bytes = {};
    const auto small_sig = sign("small", "version:0.13.0"), large_sig = sign("large", "version:0.13.0");
    auto c = client("update.json");

    // How far the peak rose above the memory in use before a download and its check.
    auto peak_rise_kb = [&](const std::string& name, const std::string& sig) -> long {
        auto info = update_at("/" + name);
        info.signature = sig;
        long before = status_kb("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        EXPECT_LT(status_kb("VmHWM"), before + 1024) << "the peak was not reset";
        auto d = download(*c, info);
        EXPECT_TRUE(d.package.ok()) << d.package.message();
        if (d.package.ok()) {
            EXPECT_TRUE(c->verify(info, **d.package).ok());
        }
        return status_kb("VmHWM") - before;
    };
    peak_rise_kb("small", small_sig); // the first request loads libcurl and TLS
    long small = peak_rise_kb("small", small_sig), large = peak_rise_kb("large", large_sig);
    ASSERT_GE(small, 0);
    // 56 MiB more package may cost at most an eighth of that in memory; a package held in
    // memory would cost all of it.
    EXPECT_LT(large - small, long((large_size - small_size) / 1024 / 8))
        << "peak rise " << small << " KiB for 8 MiB, " << large << " KiB for 64 MiB";
    EXPECT_TRUE(staged().empty());
}

} // namespace
