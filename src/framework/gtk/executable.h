// The running executable: the path it was started from, and what a new start of it in this
// process (a restart) must not inherit. Linux only; used by the GTK backend and its tests.
#pragma once

#include "framework/result.h"

#include <chrono>
#include <string>

namespace fw::gtk {

// What the caller takes the program to be once the file it runs was replaced or removed
// since the start (the kernel then names it "<path> (deleted)").
enum class ReplacedExecutable {
    // Whatever is at the path now: after an update that is the new version, the one to
    // start again (the restart, the login item).
    UsePath,
    // An error: the file that runs is no longer at its path (the updater replaces the file
    // that runs, never one that someone else put there).
    Refuse,
};

// The path of the executable that `link` (a /proc/<pid>/exe link) reaches, under that
// policy. A file whose name really ends in " (deleted)" is the running file, not a replaced
// one. Any thread.
Result<std::string> executable_path(ReplacedExecutable, const std::string& link = "/proc/self/exe");

// Kills the processes this one started and reaps them, waiting at most `bound` for them to
// go: none is left as a zombie of the process that replaces this one. They are the web
// engine's helpers (web, network, and a sandbox's launchers): what the program opens for
// the user, GLib starts detached. Main thread, just before exec.
void end_child_processes(std::chrono::milliseconds bound);

// Marks every descriptor from `first` on close-on-exec, so that none crosses an exec.
void close_on_exec_from(int first);

} // namespace fw::gtk
