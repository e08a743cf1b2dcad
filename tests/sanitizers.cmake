# The AddressSanitizer build's leak check reports a leak of ours wherever it is made: here
# inside a GLib callback, with GLib's main loop on the stack. The test passes when the report
# names our function.
if(TOVRA_SANITIZE)
  pkg_check_modules(LEAK_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(leak_in_callback ${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/leak_in_callback.cpp)
  target_compile_options(leak_in_callback PRIVATE ${TOVRA_WARNINGS})
  target_link_libraries(leak_in_callback PRIVATE PkgConfig::LEAK_GLIB)
  add_test(NAME sanitizers.leak_in_callback COMMAND $<TARGET_FILE:leak_in_callback>)
  set_tests_properties(sanitizers.leak_in_callback PROPERTIES LABELS sanitizers TIMEOUT 30
    PASS_REGULAR_EXPRESSION "#1 0x[0-9a-f]+ in [^\n]*lose_ours_in_callback")
endif()
