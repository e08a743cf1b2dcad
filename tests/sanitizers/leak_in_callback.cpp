// A leak of our own, made inside a GLib callback: LeakSanitizer must report it, although
// GLib's main loop is on its stack (the suppressions name the libraries' functions, not the
// libraries). Run by ctest in the AddressSanitizer build, which expects the report.
#include <glib.h>

namespace {

struct Ours {
    int payload[16] {};
};

Ours* volatile g_last = nullptr;

gboolean lose_ours_in_callback(gpointer loop)
{
    g_last = new Ours;
    g_last = nullptr;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(lose_ours_in_callback, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
