// How WebKit draws on this machine, decided once before WebKit starts.
#include "framework/files.h"
#include "framework/gtk/gtk_private.h"

#include <algorithm>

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

bool settings_set_overlay_scrolling(const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        // Read before the window exists: a pipe or a huge file at the name counts as no setting.
        auto text = read_state_file(file, 1024 * 1024);
        if (!text || !*text)
            continue;
        g_autoptr(GKeyFile) keys = g_key_file_new();
        if (g_key_file_load_from_data(keys, (*text)->data(), (*text)->size(), G_KEY_FILE_NONE, nullptr)
            && g_key_file_has_key(keys, "Settings", "gtk-overlay-scrolling", nullptr))
            return true;
    }
    return false;
}

namespace {

// Name and value of each variable set here rather than by the user.
std::vector<std::pair<std::string, std::string>>& chosen_variables()
{
    static std::vector<std::pair<std::string, std::string>> chosen;
    return chosen;
}

// Sets a variable that the user has not set, and remembers that the choice is ours.
void choose(const char* name, const char* value)
{
    if (std::getenv(name))
        return;
    setenv(name, value, 1);
    auto& chosen = chosen_variables();
    std::erase_if(chosen, [name](const auto& entry) { return entry.first == name; });
    chosen.emplace_back(name, value);
}

} // namespace

std::vector<std::filesystem::path> gtk_settings_files()
{
    std::vector<std::filesystem::path> files { std::filesystem::path(g_get_user_config_dir()) / "gtk-3.0"
        / "settings.ini" };
    for (const gchar* const* dir = g_get_system_config_dirs(); *dir; ++dir)
        files.push_back(std::filesystem::path(*dir) / "gtk-3.0" / "settings.ini");
    files.emplace_back("/etc/gtk-3.0/settings.ini");
    return files;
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
    choose("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // GTK asks GLX about every visual when it opens the display, which loads the software
    // rasteriser into the main thread before the first window, a few hundred milliseconds of
    // start on a busy machine. Nothing here draws with GTK's GL: the shared-memory path
    // hands the page over as an image.
    choose("GDK_GL", "disable");
    // Overlay scroll bars fade out frame by frame a few seconds after every load: drawn in
    // software that is about a third of a second of two busy processes each time, on an
    // otherwise idle page. Classic scroll bars cost nothing once drawn. The environment or a
    // GTK settings file that names the key is the user's choice and stays as it is.
    if (!settings_set_overlay_scrolling(gtk_settings_files()))
        choose("GTK_OVERLAY_SCROLLING", "0");
}

namespace {

bool chosen_here(std::string_view name, const char* now)
{
    for (const auto& [n, value] : chosen_variables()) {
        if (n == name)
            return now && value == now;
    }
    return false;
}

} // namespace

std::vector<std::string> users_environment()
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view e(*entry);
        auto eq = e.find('=');
        if (eq == std::string_view::npos || !chosen_here(e.substr(0, eq), *entry + eq + 1))
            env.emplace_back(e);
    }
    return env;
}

GObjectPtr<GAppLaunchContext> launch_context()
{
    // The choices above are this process's, not the user's: programs it opens start with
    // the environment the user gave it, as the program does when it starts itself again.
    auto users = users_environment();
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    for (char** entry = environ; *entry; ++entry) {
        std::string_view e(*entry);
        auto eq = e.find('=');
        if (eq != std::string_view::npos && std::find(users.begin(), users.end(), e) == users.end())
            g_app_launch_context_unsetenv(context.get(), std::string(e.substr(0, eq)).c_str());
    }
    return context;
}

} // namespace fw::gtk
