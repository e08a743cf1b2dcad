// The app's directories under a fresh temporary folder.
#include "framework/testing/testing.h"

#include <cstdlib>

namespace fw::testing {

TestPaths::TestPaths()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder; on failure the fixed fwtest folder
    // is used, shared by every run.
    if (mkdtemp(pattern.data()))
        m_root = pattern;
    else
        m_root = std::filesystem::temp_directory_path() / "fwtest";
    // The subdirectories are only named here, not created.
    m_dirs[Dir::Config] = m_root / "config";
    m_dirs[Dir::Data] = m_root / "data";
    m_dirs[Dir::Log] = m_root / "log";
    m_dirs[Dir::Downloads] = m_root / "downloads";
}

void TestPaths::set(Dir dir, std::optional<std::filesystem::path> path)
{
    std::lock_guard g(m_lock);
    m_dirs[dir] = std::move(path);
}

Result<std::filesystem::path> TestPaths::get(Dir dir)
{
    std::lock_guard g(m_lock);
    auto& p = m_dirs[dir];
    if (!p)
        return fail("the directory cannot be resolved");
    return *p;
}

} // namespace fw::testing
