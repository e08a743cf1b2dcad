// The shell's own pages (launcher, title bar, their scripts, styles and logo), built into
// the program as brotli streams. Immutable: lookups from any thread need no lock.
#pragma once

#include "framework/assets.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

class LocalAssets final : public fw::AssetProvider {
public:
    struct File {
        std::string_view path; // "/" + file name
        std::string_view stored; // one complete brotli stream
    };

    // The table built into the program.
    LocalAssets();
    // Any table (tests). The views must outlive the object.
    LocalAssets(std::vector<File> files, std::vector<std::string> global_hashes,
        std::map<std::string, std::vector<std::string>, std::less<>> page_hashes);

    // Exact, case-sensitive match; a stream that does not decompress counts as missing.
    // Decompressed on every call: nothing is cached.
    std::optional<std::string> get(std::string_view path) const override;
    std::vector<std::pair<std::string, std::string_view>> iter() const override;
    std::vector<std::string> csp_hashes(std::string_view path) const override;

private:
    std::vector<File> m_files; // sorted by path
    std::vector<std::string> m_global_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> m_page_hashes;
};

// Decodes one complete brotli stream; nothing when it is corrupt or truncated.
std::optional<std::string> brotli_decode(std::string_view stored);

} // namespace tovra
