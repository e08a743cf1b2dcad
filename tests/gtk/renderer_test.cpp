// The renderer choice: which device directories count as a usable GPU, and that the
// choice never overrides what the user set.
#include "framework/gtk/gtk_private.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char pattern[] = "/tmp/renderer-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

void touch(const fs::path& p, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    std::ofstream(p).put('\0');
    fs::permissions(p, perms);
}

void driver(const fs::path& drm, const std::string& node, const std::string& name)
{
    fs::create_directories(drm / node / "device");
    fs::create_directory_symlink("/sys/bus/platform/drivers/" + name, drm / node / "device" / "driver");
}

} // namespace

TEST(Renderer, RenderNodes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> nodes; // node name, driver ("" = none known)
        bool expected;
    };
    const std::vector<Case> cases {
        { "no nodes at all", {}, false },
        { "only a primary node", { { "card0", "i915" } }, false },
        { "a GPU render node", { { "card0", "i915" }, { "renderD128", "i915" } }, true },
        { "a render node whose driver is unknown", { { "renderD128", "" } }, true },
        { "only the buffer-sharing vgem device", { { "renderD128", "vgem" } }, false },
        { "vgem beside a GPU", { { "renderD128", "vgem" }, { "renderD129", "amdgpu" } }, true },
    };
    for (const auto& c : cases) {
        TempDir dri, drm;
        for (const auto& [node, name] : c.nodes) {
            touch(dri.path / node);
            if (!name.empty())
                driver(drm.path, node, name);
        }
        EXPECT_EQ(fw::gtk::has_render_node(dri.path, drm.path), c.expected) << c.what;
    }
    EXPECT_FALSE(fw::gtk::has_render_node("/nonexistent/dri", "/nonexistent/drm"));
}

TEST(Renderer, NodeWeCannotOpenIsNoGpu)
{
    // A node whose device is gone (its entry dangles) opens for nobody, root included: the
    // machines that run the tests run as root.
    {
        TempDir dri, drm;
        fs::create_symlink(dri.path / "gone", dri.path / "renderD128");
        EXPECT_FALSE(fw::gtk::has_render_node(dri.path, drm.path)) << "a node that is gone";
    }
    // Permissions stop every user but root.
    if (geteuid() != 0) {
        TempDir dri, drm;
        touch(dri.path / "renderD128", fs::perms::owner_read);
        EXPECT_FALSE(fw::gtk::has_render_node(dri.path, drm.path)) << "a node we may only read";
    }
}

TEST(Renderer, ChoiceKeepsTheUsersSetting)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    fw::gtk::choose_renderer();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");

    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    fw::gtk::choose_renderer();
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (fw::gtk::gpu_available())
        EXPECT_EQ(value, nullptr);
    else
        EXPECT_STREQ(value, "1");
}
