# End to end: the tray icon on a private session bus with a stand-in watcher, its menu,
# open at login; and the shell without a tray (tests/e2e/run_tray.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e.tray
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_tray.py $<TARGET_FILE:tovra>)
set_tests_properties(e2e.tray PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
