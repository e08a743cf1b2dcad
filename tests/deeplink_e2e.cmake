# End to end: deep links at start and from later starts, links that leave the origin, and
# the page's view of the shell (tests/e2e/run_deeplink.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e.deeplink
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_deeplink.py $<TARGET_FILE:tovra>)
set_tests_properties(e2e.deeplink PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
