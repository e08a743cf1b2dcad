// The renderer choice: which device directories count as a usable GPU, and that the
// choice never overrides what the user set (environment or GTK settings files).
#include "framework/gtk/renderer.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using tovra::testing::TempDir;

void touch(const fs::path& p, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    std::ofstream(p).put('\0');
    fs::permissions(p, perms);
}

void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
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

TEST(Renderer, OverlayScrollingChosenInSettingsFiles)
{
    struct Case {
        const char* what;
        std::vector<std::string> files; // contents; "" = the file does not exist
        bool expected;
    };
    const std::vector<Case> cases {
        { "no files", {}, false },
        { "a missing file", { "" }, false },
        { "other settings only", { "[Settings]\ngtk-theme-name=Adwaita\n" }, false },
        { "overlay scrolling off", { "[Settings]\ngtk-overlay-scrolling=false\n" }, true },
        { "overlay scrolling on", { "[Settings]\ngtk-overlay-scrolling=true\n" }, true },
        { "the key in another group", { "[Other]\ngtk-overlay-scrolling=true\n" }, false },
        { "a file that is not a key file", { "gtk-overlay-scrolling\n\x01[" }, false },
        { "the key in a later file",
            { "", "[Settings]\ngtk-theme-name=x\n", "[Settings]\ngtk-overlay-scrolling=1\n" }, true },
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            files.push_back(dir.path / std::to_string(i) / "settings.ini");
            if (!c.files[i].empty())
                write(files.back(), c.files[i]);
        }
        EXPECT_EQ(fw::gtk::settings_set_overlay_scrolling(files), c.expected) << c.what;
    }
}

TEST(Renderer, ScrollBarsKeepTheUsersSetting)
{
    setenv("GTK_OVERLAY_SCROLLING", "1", 1);
    fw::gtk::choose_renderer();
    EXPECT_STREQ(std::getenv("GTK_OVERLAY_SCROLLING"), "1") << "set in the environment";

    // A key in the GTK settings files counts as well (the table above); this machine's
    // files decide whether there is one.
    unsetenv("GTK_OVERLAY_SCROLLING");
    fw::gtk::choose_renderer();
    const char* value = std::getenv("GTK_OVERLAY_SCROLLING");
    if (fw::gtk::gpu_available() || fw::gtk::settings_set_overlay_scrolling(fw::gtk::gtk_settings_files()))
        EXPECT_EQ(value, nullptr);
    else
        EXPECT_STREQ(value, "0") << "no GPU and nobody chose: classic scroll bars";
}

TEST(Renderer, OpenedProgramsGetTheUsersEnvironment)
{
    setenv("GTK_OVERLAY_SCROLLING", "1", 1);
    setenv("RENDERER_TEST_MARK", "kept", 1);
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    unsetenv("GDK_GL");
    fw::gtk::choose_renderer();

    if (!fw::gtk::gpu_available()) {
        EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
        EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    }

    // Programs it opens, and the program when it starts itself again after an update, get
    // the user's environment, not our choices.
    auto own = fw::gtk::users_environment();
    auto has
        = [&own](const std::string& entry) { return std::find(own.begin(), own.end(), entry) != own.end(); };
    EXPECT_TRUE(has("GTK_OVERLAY_SCROLLING=1"));
    EXPECT_FALSE(has("GDK_GL=disable"));
    EXPECT_FALSE(has("WEBKIT_DISABLE_DMABUF_RENDERER=1"));
    EXPECT_TRUE(has("RENDERER_TEST_MARK=kept")) << "everything else goes along";
}
