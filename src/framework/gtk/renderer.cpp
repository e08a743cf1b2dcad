// How WebKit draws on this machine, decided once before WebKit starts.
#include "framework/gtk/gtk_private.h"

#include <unistd.h>

#include <cstdlib>

namespace fw::gtk {

bool has_render_node(const std::filesystem::path& dri_dir, const std::filesystem::path& drm_class_dir)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dri_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("renderD") || access(it->path().c_str(), R_OK | W_OK) != 0)
            continue;
        // vgem only passes buffers between processes: nothing is drawn on it.
        std::error_code link_ec;
        auto driver = std::filesystem::read_symlink(drm_class_dir / name / "device" / "driver", link_ec);
        if (!link_ec && driver.filename() == "vgem")
            continue;
        return true;
    }
    return false;
}

bool gpu_available()
{
    static const bool available = has_render_node("/dev/dri", "/sys/class/drm");
    return available;
}

void choose_renderer()
{
    if (gpu_available())
        return;
    // Without a GPU the DMA-BUF renderer composites every frame through a software GL
    // rasteriser: about 100 MiB more in the web process and seconds of several busy cores
    // for a fading scroll bar. The shared-memory path draws the same pages for far less.
    // Set before WebKit reads it and before other threads run; a value the user set wins.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

} // namespace fw::gtk
