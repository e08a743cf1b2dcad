// The running executable as the GTK backend sees it: its path once the file was replaced,
// removed or merely named like a removed one, under each policy; and what a restart leaves
// behind of the process (children, descriptors).
#include "framework/gtk/executable.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace fs = std::filesystem;
using fw::gtk::ReplacedExecutable;

namespace {

using tovra::testing::TempDir;

// A program that waits until it is killed.
pid_t start(const fs::path& program)
{
    std::string p = program.string();
    char seconds[] = "60";
    char* argv[] = { p.data(), seconds, nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The processes whose parent is `parent`, as /proc lists them.
int children_of(pid_t parent)
{
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            ++n;
    }
    return n;
}

// Runs body in a child process of its own (what it does to its children and descriptors
// stays there); its exit status.
template <class F> int in_child(F body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

TEST(RunningExecutable, PathUnderEachPolicy)
{
    struct Case {
        const char* what;
        const char* name; // the program's file name
        void (*change)(const fs::path& program); // what happens to the file while it runs
        bool path_when_refused; // Refuse still gives the path
    };
    const Case cases[] = {
        { "in place", "prog", [](const fs::path&) {}, true },
        { "replaced by a new version", "prog",
            [](const fs::path& p) {
                fs::copy_file("/bin/true", p.string() + ".new");
                fs::rename(p.string() + ".new", p);
            },
            false },
        { "removed", "prog", [](const fs::path& p) { fs::remove(p); }, false },
        // The kernel's mark for a removed file, here a real part of the name.
        { "named like a removed file", "prog (deleted)", [](const fs::path&) {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto program = dir.path / c.name;
        fs::copy_file("/bin/sleep", program);
        pid_t pid = start(program);
        ASSERT_GT(pid, 0);
        // The link reaches the program once the child runs it.
        std::string link = "/proc/" + std::to_string(pid) + "/exe";
        for (int i = 0; i < 500 && fs::read_symlink(link).string() != program.string(); ++i)
            usleep(10'000);
        c.change(program);

        auto used = fw::gtk::executable_path(ReplacedExecutable::UsePath, link);
        auto refused = fw::gtk::executable_path(ReplacedExecutable::Refuse, link);
        stop(pid);
        ASSERT_TRUE(used.ok()) << used.message();
        EXPECT_EQ(*used, program.string());
        if (c.path_when_refused) {
            ASSERT_TRUE(refused.ok()) << refused.message();
            EXPECT_EQ(*refused, program.string());
        } else {
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.message(), "the running executable was removed");
        }
    }
    auto gone = fw::gtk::executable_path(ReplacedExecutable::UsePath, "/proc/0/exe");
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.message().starts_with("cannot find the running executable: ")) << gone.message();
}

TEST(Restart, EndsAndReapsEveryChild)
{
    int left = in_child([] {
        for (int i = 0; i < 3; ++i)
            if (start("/bin/sleep") < 0)
                return 99;
        // One that has ended already, not yet reaped.
        pid_t ended = start("/bin/true");
        siginfo_t info {};
        waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT);
        fw::gtk::end_child_processes(std::chrono::seconds(5));
        return children_of(getpid());
    });
    EXPECT_EQ(left, 0) << "children left, killed or not reaped";
}

TEST(Restart, NoDescriptorAboveTheStandardOnesCrossesAnExec)
{
    int failures = in_child([] {
        int a = open("/dev/null", O_RDONLY);
        int b = dup2(a, 700); // far beyond the others
        int pipes[2];
        if (a < 0 || b < 0 || pipe(pipes) != 0)
            return 99;
        fw::gtk::close_on_exec_from(3);
        int failed = 0;
        for (int fd : { a, b, pipes[0], pipes[1] })
            failed += !(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        for (int fd : { 0, 1, 2 })
            failed += (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        return failed;
    });
    EXPECT_EQ(failures, 0);
}
