// How the GTK backend draws on this machine. Free of GTK headers, like create_app.h.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw::gtk {

// Whether dri_dir holds a render node we may open that a GPU driver stands behind
// (drm_class_dir names each node's driver); gpu_available() asks the system's once.
bool has_render_node(const std::filesystem::path& dri_dir, const std::filesystem::path& drm_class_dir);
bool gpu_available();
// Whether one of these GTK settings files sets the overlay-scrollbar key: the user's choice.
bool settings_set_overlay_scrolling(const std::vector<std::filesystem::path>& files);
// Where GTK 3 reads its settings files, the user's own first.
std::vector<std::filesystem::path> gtk_settings_files();
// Picks how WebKit and GTK draw on this machine (renderer, GL, scroll bars) through their
// environment variables, each only where the user set none; call before GTK, WebKit or any
// thread starts.
void choose_renderer();
// The environment for programs this one opens and for this program started again: the
// process's own without the variables choose_renderer set.
std::vector<std::string> users_environment();

} // namespace fw::gtk
