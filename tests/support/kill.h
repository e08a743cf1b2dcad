// Kill tests: a child process repeats a write until it is killed at a random moment, so that
// every state the write passes through is met by some kill.
#pragma once

#include "support/time_factor.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace tovra::testing {

struct KillRound {
    bool killed = false; // the SIGKILL ended the child
    bool mid_write = false; // and the child was inside a call of its step then
};

// Forks a child that calls `step` (the write under test) forever, telling the parent through
// a pipe just before each call and just after it. Once the child is inside its first call,
// waits a random delay of up to `max_delay_us` microseconds, kills it with SIGKILL and reaps
// it. A kill that came before the child began would test nothing (on a loaded machine a child
// may not run for longer than the delay); the last thing the child said tells whether the
// kill met it inside a call. A child that says nothing in time is killed and reaped at once,
// so that none is left running, and the round counts as no kill; when the fork fails there
// is no child and no kill either.
inline KillRound kill_while_writing(const std::function<void()>& step, std::mt19937& rng, int max_delay_us)
{
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return {};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(said[0]);
        ::close(said[1]);
        return {};
    }
    if (child == 0) {
        ::close(said[0]);
        for (;;) {
            (void)!::write(said[1], "b", 1);
            step();
            (void)!::write(said[1], "e", 1);
        }
    }
    ::close(said[1]);

    pollfd first { said[0], POLLIN, 0 };
    char last = 0;
    bool began = ::poll(&first, 1, static_cast<int>(scaled(std::chrono::seconds(10)).count())) == 1
        && ::read(said[0], &last, 1) == 1;
    if (began)
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, max_delay_us)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's end is closed now: what it said last is the pipe's last byte.
    char chunk[4096];
    for (ssize_t n; (n = ::read(said[0], chunk, sizeof chunk)) > 0;)
        last = chunk[n - 1];
    ::close(said[0]);
    KillRound round;
    round.killed = began && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    round.mid_write = round.killed && last == 'b';
    return round;
}

} // namespace tovra::testing
