# End to end: deep links at start and from later starts, links that leave the origin, and
# the page's view of the shell (tests/e2e/run_deeplink.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
tovra_e2e_test(deeplink 120)
