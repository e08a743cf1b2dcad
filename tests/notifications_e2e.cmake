# End to end: notifications shown through dunst on a private bus, installed and not, and
# a click on one opening its page (tests/e2e/run_notifications.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e.notifications
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_notifications.py $<TARGET_FILE:tovra>)
set_tests_properties(e2e.notifications PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
