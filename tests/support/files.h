// Whole files as bytes, for tests that set up or read back what a program wrote.
#pragma once

#include "support/time_factor.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace tovra::testing {

// A new directory of its own under /tmp, removed with everything in it at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        char pattern[] = "/tmp/tovra-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The file's bytes; empty when it can't be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with these bytes.
inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs work(), which must not wait on the named pipe (nobody else has it open). Should it
// still be running after the timeout (scaled by the time factor), the pipe is opened at both
// ends and closed again: a wait to open it ends, a read then finds its end and a write fails
// (SIGPIPE ignored from then on), so that the test fails instead of hanging. Whether it had to.
template <class F>
bool waited_on_pipe(
    const std::filesystem::path& pipe, F&& work, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::mutex lock;
    std::condition_variable cv;
    bool done = false, released = false;
    std::thread watchdog([&] {
        std::unique_lock l(lock);
        if (cv.wait_for(l, scaled(timeout), [&] { return done; }))
            return;
        released = true;
        std::signal(SIGPIPE, SIG_IGN);
        int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    work();
    {
        std::lock_guard l(lock);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    return released;
}

} // namespace tovra::testing
