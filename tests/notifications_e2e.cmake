# End to end: notifications shown through dunst on a private bus, installed and not, and
# a click on one opening its page (tests/e2e/run_notifications.py); a stand-in server
# plays one that reads bodies as plain text.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(FAKE_NOTIFY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(fake_notification_server ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fake_notification_server.c)
target_link_libraries(fake_notification_server PRIVATE PkgConfig::FAKE_NOTIFY_GIO)
add_test(NAME e2e.notifications
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_notifications.py $<TARGET_FILE:tovra>)
set_tests_properties(e2e.notifications PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT "FAKE_NOTIFICATION_SERVER=$<TARGET_FILE:fake_notification_server>;HOLD_RENAME_LIBRARY=$<TARGET_FILE:hold_rename>")
