// Data generated at build time from launcher/ and icons/ (cmake/gen-assets.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovra::generated {

struct AssetFile {
    std::string_view path; // "/index.html"
    std::string_view stored; // one complete brotli stream
};

// Sorted by path.
extern const AssetFile ASSET_FILES[];
extern const std::size_t ASSET_FILE_COUNT;
// 'sha256-...' of each script, the title-bar script's first.
extern const std::string_view GLOBAL_SCRIPT_HASHES[];
extern const std::size_t GLOBAL_SCRIPT_HASH_COUNT;

// 32 x 32 straight-alpha RGBA of icons/32x32.png.
extern const unsigned char WINDOW_ICON_RGBA[4096];
// The tray's template image (black on transparent), icons/tray.png.
extern const uint32_t TRAY_ICON_WIDTH, TRAY_ICON_HEIGHT;
extern const unsigned char TRAY_ICON_RGBA[];

// Build settings.
extern const std::string_view UPDATE_PUBKEY;

} // namespace tovra::generated
