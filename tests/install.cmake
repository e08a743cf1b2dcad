# The installed program as the desktop sees it: cmake --install into a scratch prefix,
# the desktop entry, D-Bus activation by a tovra link, notification clicks; and the Debian
# package cpack makes of the build (tests/e2e/run_install.py). A build that trusts the test
# key refuses both; the package test then builds a twin without it (once, kept in the tree).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e.install COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_install.py ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.install PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
add_test(NAME package.deb COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_install.py --deb ${CMAKE_BINARY_DIR})
set_tests_properties(package.deb PROPERTIES LABELS "e2e;packaging" TIMEOUT 1800)
# scripts/run without a display or a bus, on that twin (a test build must not be run or
# packaged): it ends everything it started.
if(TOVRA_TEST_KEYS)
  set_tests_properties(package.deb PROPERTIES FIXTURES_SETUP release_twin)
  add_test(NAME scripts.run
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_script_run.py ${CMAKE_BINARY_DIR}/package-release)
  set_tests_properties(scripts.run PROPERTIES LABELS e2e TIMEOUT 300 FIXTURES_REQUIRED release_twin)
endif()
