# The framework's contracts, each run on both backends: the in-memory one directly, the GTK
# one in a real window under Xvfb with a private session bus (tests/gtk/with-display).
function(tovra_contract name timeout)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/contract/${name}.cpp)
  target_compile_options(${name} PRIVATE ${TOVRA_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  tovra_sees(${name} tovra_fw_gtk tovra_fw_testing)
  add_test(NAME ${name}.testing COMMAND $<TARGET_FILE:${name}> testing)
  set_tests_properties(${name}.testing PROPERTIES LABELS contract TIMEOUT ${timeout})
  add_test(NAME ${name}.gtk COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gtk/with-display $<TARGET_FILE:${name}> gtk)
  set_tests_properties(${name}.gtk PROPERTIES LABELS "contract;gtk" TIMEOUT ${timeout} ENVIRONMENT "NO_AT_BRIDGE=1")
endfunction()

# Windows, webviews, the page bridge, hooks, threads, the window-state file.
tovra_contract(backend_contract 120)
# The menus and the tray; on GTK read and clicked over the bus as a panel would.
tovra_contract(menu_contract 180)
