# The injected page script in WebKitGTK: keys, page reports and links
# (tests/pages/run_injected.py, on the page runner of tests/pages.cmake).
add_executable(dump_injected_script ${CMAKE_CURRENT_SOURCE_DIR}/pages/dump_injected_script.cpp)
target_compile_options(dump_injected_script PRIVATE ${TOVRA_WARNINGS})
tovra_sees(dump_injected_script tovra_app tovra_fw_testing)
if(TARGET page_runner)
  add_test(NAME pages.injected
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/private-bus ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/run_injected.py
      --runner $<TARGET_FILE:page_runner> --dump $<TARGET_FILE:dump_injected_script>)
  set_tests_properties(pages.injected PROPERTIES LABELS pages TIMEOUT 180 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
endif()
