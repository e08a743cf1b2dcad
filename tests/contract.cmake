# One backend contract, run on both backends: the in-memory one directly, the GTK one in a
# real window under Xvfb with a private session bus (tests/gtk/with-display).
add_executable(backend_contract ${CMAKE_CURRENT_SOURCE_DIR}/contract/backend_contract.cpp)
target_compile_options(backend_contract PRIVATE ${TOVRA_WARNINGS})
target_include_directories(backend_contract PRIVATE ${CMAKE_SOURCE_DIR}/tests)
tovra_sees(backend_contract tovra_fw_gtk tovra_fw_testing)
add_test(NAME backend_contract.testing COMMAND $<TARGET_FILE:backend_contract> testing)
set_tests_properties(backend_contract.testing PROPERTIES LABELS contract TIMEOUT 120)
add_test(NAME backend_contract.gtk
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gtk/with-display $<TARGET_FILE:backend_contract> gtk)
set_tests_properties(backend_contract.gtk PROPERTIES LABELS "contract;gtk" TIMEOUT 120
  ENVIRONMENT "NO_AT_BRIDGE=1")
