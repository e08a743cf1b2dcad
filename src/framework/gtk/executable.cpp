#include "framework/gtk/executable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw::gtk {

namespace {

constexpr std::string_view DELETED = " (deleted)";

// glibc 2.36's <sys/pidfd.h> declares these without C linkage: the calls themselves.
int open_pidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void kill_pidfd(int fd)
{
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
}

// The parent of a process, from /proc/<pid>/stat; -1 when it cannot be read.
pid_t parent_of(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    auto n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    std::string_view stat(buffer, std::size_t(n));
    // "pid (name) state ppid ...": the name may hold anything, ")" and blanks included.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return -1;
    int ppid = -1;
    std::string rest(stat.substr(close + 1));
    if (std::sscanf(rest.c_str(), " %*c %d", &ppid) != 1)
        return -1;
    return pid_t(ppid);
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && parent_of(pid_t(pid)) == parent)
            children.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return children;
}

} // namespace

Result<std::string> executable_path(ReplacedExecutable policy, const std::string& link)
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec)
        return fail("cannot find the running executable: " + ec.message());
    std::string path = target.string();
    if (!path.ends_with(DELETED))
        return path;
    // The name may really end so: then the file at the path is the one that runs.
    struct stat running = {};
    struct stat named = {};
    if (::stat(link.c_str(), &running) == 0 && ::stat(path.c_str(), &named) == 0
        && running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return path;
    if (policy == ReplacedExecutable::Refuse)
        return fail("the running executable was removed");
    path.resize(path.size() - DELETED.size());
    return path;
}

void end_child_processes(std::chrono::milliseconds bound)
{
    // GLib reaps the engine's helpers on its own thread when they end: a pid may be reaped
    // and given to a stranger at any moment. A pidfd holds on to the process itself, and
    // one still ours once it is held is ours until it is reaped.
    const pid_t self = ::getpid();
    std::vector<int> held;
    for (pid_t pid : children_of(self)) {
        int fd = open_pidfd(pid);
        if (fd < 0)
            continue;
        if (parent_of(pid) != self) {
            ::close(fd);
            continue;
        }
        // One that has ended already is reaped all the same; the signal does nothing to it.
        kill_pidfd(fd);
        held.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!held.empty()) {
        std::vector<pollfd> polls;
        for (int fd : held)
            polls.push_back({ fd, POLLIN, 0 });
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready = ::poll(polls.data(), polls.size(), int(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // one that does not end even when killed (a stuck disk) is left behind
        std::vector<int> still;
        for (const auto& p : polls) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) {
                still.push_back(p.fd);
                continue;
            }
            // ECHILD: GLib's watch reaped it first.
            siginfo_t info {};
            while (::waitid(P_PIDFD, id_t(p.fd), &info, WEXITED) != 0 && errno == EINTR) { }
            ::close(p.fd);
        }
        held = std::move(still);
    }
    for (int fd : held)
        ::close(fd);
}

void close_on_exec_from(int first)
{
    if (::close_range(unsigned(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one by one.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (auto* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd < first || end == entry->d_name)
            continue;
        int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

} // namespace fw::gtk
