# No GTK, GLib, GIO, WebKit, libsoup, libnotify, dbusmenu, curl or sodium header outside
# src/framework/gtk/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layering.platform_headers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_includes.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layering.platform_headers PROPERTIES LABELS layering TIMEOUT 30)

# Include arrows between the folders of src/ run one way (setup, features, shell base,
# config, framework, url, text), with no circle between folders and no relative include.
add_test(NAME layering.folder_order
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_folders.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layering.folder_order PROPERTIES LABELS layering TIMEOUT 30)

# The folder check itself, over small trees: what it lets through and what it refuses,
# relative includes among them.
add_test(NAME layering.folder_order_cases
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_folders_cases.py)
set_tests_properties(layering.folder_order_cases PROPERTIES LABELS layering TIMEOUT 60)

# The files that comments of src/ name exist.
add_test(NAME layering.comment_paths
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_comment_paths.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layering.comment_paths PROPERTIES LABELS layering TIMEOUT 30)
