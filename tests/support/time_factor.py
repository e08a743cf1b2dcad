"""How long the tests wait: every deadline lasts TOVRA_TEST_TIME_FACTOR times its nominal
span. ctest sets the factor from the build (TOVRA_TEST_TIME_FACTOR in CMake: several times
1 in the sanitizer builds, whose code runs several times slower); unset, it is 1. The C++
tests read the same variable (time_factor.h).

    seconds(10)      # a deadline of 10 s on a quiet machine, as long as this run needs it

The end-to-end harness scales the timeouts its helpers are given; a test calls seconds()
only for a deadline it keeps itself.
"""

import math
import os

VARIABLE = "TOVRA_TEST_TIME_FACTOR"


def _factor():
    text = os.environ.get(VARIABLE, "").strip()
    if not text:
        return 1.0
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise SystemExit(f"{VARIABLE}={text!r}: not a positive number")
    return value


FACTOR = _factor()


def seconds(nominal):
    """A deadline of nominal seconds, scaled by the run's factor."""
    return nominal * FACTOR
