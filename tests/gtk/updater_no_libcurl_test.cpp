// Run with a broken libcurl.so.4 first on the library path (see tests/update.cmake): the
// update client must turn the failed load into an ordinary error, on every attempt.
#include "framework/gtk/curl_updater.h"
#include "support/base64.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace {

std::string test_pubkey()
{
    return tovra::testing::base64(
        tovra::testing::read_file(TOVRA_SOURCE_DIR "/tests/data/update/test-only.pub"));
}

} // namespace

TEST(WithoutLibcurl, CheckAndDownloadFailWithTheLoadError)
{
    fw::UpdaterSettings s;
    s.endpoints = { "https://127.0.0.1:9/update.json" };
    s.pubkey = test_pubkey();
    s.current_version = "0.12.5";
    auto built = fw::gtk::make_curl_updater(s)->builder().build();
    ASSERT_TRUE(built.ok()) << built.message();
    auto& client = *built.value();

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = client.check();
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.message().rfind("libcurl is not available: ", 0), 0u) << found.message();
        EXPECT_NE(found.message().find("libcurl.so.4"), std::string::npos) << found.message();
    }

    fw::UpdateInfo info;
    info.version = "0.13.0";
    info.download_url = "https://127.0.0.1:9/tovra";
    int finished = 0;
    auto bytes = client.download(
        info, [](std::size_t, std::optional<uint64_t>) {}, [&] { ++finished; });
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.message().rfind("libcurl is not available: ", 0), 0u) << bytes.message();
    EXPECT_EQ(finished, 0);
}
