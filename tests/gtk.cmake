# The GTK backend's contract test: a real window and webview under Xvfb with a private
# session bus (tests/gtk/with-display wraps it).
add_executable(gtk_backend_contract ${CMAKE_CURRENT_SOURCE_DIR}/gtk/backend_contract.cpp)
target_compile_options(gtk_backend_contract PRIVATE ${TOVRA_WARNINGS})
target_include_directories(gtk_backend_contract PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(gtk_backend_contract PRIVATE tovra_framework tovra_fw_gtk)
add_test(NAME gtk_backend_contract
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gtk/with-display $<TARGET_FILE:gtk_backend_contract>)
set_tests_properties(gtk_backend_contract PROPERTIES LABELS gtk TIMEOUT 120
  ENVIRONMENT "TOVRA_TEST_MOCK_CAPTURE=1;NO_AT_BRIDGE=1")
