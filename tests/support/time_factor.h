// How long the tests wait: every deadline lasts TOVRA_TEST_TIME_FACTOR times its nominal span.
// ctest sets the factor from the build (several times 1 in the sanitizer builds, whose code
// runs several times slower); unset, it is 1. The Python helpers read the same variable
// (time_factor.py). The waits of tests/support scale what they are given; a test wraps in
// scaled() only a deadline it keeps itself.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tovra::testing {

inline double time_factor()
{
    static const double factor = [] {
        const char* text = std::getenv("TOVRA_TEST_TIME_FACTOR");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        double value = std::strtod(text, &end);
        if (*end != '\0' || !std::isfinite(value) || value <= 0) {
            std::fprintf(stderr, "TOVRA_TEST_TIME_FACTOR=\"%s\": not a positive number\n", text);
            std::exit(2);
        }
        return value;
    }();
    return factor;
}

// A deadline of `nominal`, as long as this run needs it.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> nominal)
{
    double ms = std::chrono::duration<double, std::milli>(nominal).count() * time_factor();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::ceil(ms)));
}

} // namespace tovra::testing
