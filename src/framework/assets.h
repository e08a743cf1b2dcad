// Local pages served under the app's own scheme (app://localhost/...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// The scheme under which the app's local pages are served (app://localhost/<path>): the
// backends register it, and the rest of the app tells a local page by it.
inline constexpr char LOCAL_SCHEME[] = "app";

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() { }
    // The plain bytes of the file at a path (no query), or nothing.
    virtual std::optional<std::string> get(std::string_view path) const = 0;
    // Every (path, stored bytes) pair.
    virtual std::vector<std::pair<std::string, std::string_view>> iter() const = 0;
    // Script hashes ('sha256-...') for a page: the global ones, then the page's own.
    virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

// A served local response: the body, its MIME type and the content-security-policy
// header (HTML only; empty otherwise). Resolves the lookup fallbacks of the app's pages.
struct LocalResponse {
    int status = 200;
    std::string mime;
    std::string body;
    std::string csp;
};

} // namespace fw
