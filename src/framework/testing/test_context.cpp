// A test's context: local pages from memory and a minimal configuration.
#include "framework/testing/testing.h"

#include <memory>

namespace fw::testing {

std::optional<std::string> MemoryAssets::get(std::string_view path) const
{
    // Exact key lookup: "/index.html" does not find "index.html".
    auto it = m_files.find(std::string(path));
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

// The views point into this object's map, so they stay valid only while these assets live
// unchanged.
std::vector<std::pair<std::string, std::string_view>> MemoryAssets::iter() const
{
    std::vector<std::pair<std::string, std::string_view>> out;
    for (auto& [path, bytes] : m_files)
        out.emplace_back(path, bytes);
    return out;
}

Context make_test_context(std::vector<Manifest> manifests, std::vector<Capability> builtin)
{
    Context c;
    c.config.product_name = "Test";
    c.config.main_binary_name = "test";
    c.config.identifier = "com.example.test";
    c.assets = std::make_unique<MemoryAssets>(
        std::map<std::string, std::string> { { "index.html", "<!doctype html><title>test</title>" } });
    c.package.name = "Test";
    c.package.version = SemVer { 0, 1, 0, {}, {} };
    // Unwrapped with value(), so the given manifests and capabilities must form a valid table.
    c.access = AccessTable::create(std::move(manifests), std::move(builtin)).value();
    return c;
}

} // namespace fw::testing
