# End to end: deep links at start and from later starts, links that leave the origin, and
# the page's view of the shell (tests/e2e/run_deeplink.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
tovra_e2e_test(deeplink 120)
# A page the shell opens while the window's page is still loading is asked for once.
tovra_e2e_test(link_once 180)
