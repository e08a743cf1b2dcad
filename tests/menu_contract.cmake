# The GTK backend's menus and tray against a real session bus under Xvfb.
add_executable(gtk_menu_contract ${CMAKE_CURRENT_SOURCE_DIR}/gtk/menu_contract.cpp)
target_compile_options(gtk_menu_contract PRIVATE ${TOVRA_WARNINGS})
target_include_directories(gtk_menu_contract PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(gtk_menu_contract PRIVATE TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
tovra_sees(gtk_menu_contract tovra_fw_gtk)
add_test(NAME gtk_menu_contract
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gtk/with-display $<TARGET_FILE:gtk_menu_contract>)
set_tests_properties(gtk_menu_contract PROPERTIES LABELS gtk TIMEOUT 60 ENVIRONMENT "NO_AT_BRIDGE=1")
