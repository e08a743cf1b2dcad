// Kill tests: a child process repeats a write until it is killed at a random moment, so that
// every state the write passes through is met by some kill.
#pragma once

#include <csignal>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace tovra::testing {

// Forks a child that calls `step` forever, kills it with SIGKILL after a random delay of up to
// `max_delay_us` microseconds and reaps it. True when the kill ended it; false when the fork
// failed or the child ended another way.
inline bool kill_at_random(const std::function<void()>& step, std::mt19937& rng, int max_delay_us)
{
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        for (;;)
            step();
    }
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, max_delay_us)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace tovra::testing
