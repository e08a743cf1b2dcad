# Page tests: the launcher and title-bar scripts run in WebKitGTK, the engine the shell
# ships on, under Xvfb with a private session bus.
pkg_check_modules(PAGETEST REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(page_runner ${CMAKE_CURRENT_SOURCE_DIR}/pages/page_runner.c)
target_compile_options(page_runner PRIVATE -Wall -Wextra $<$<BOOL:${TOVRA_WERROR}>:-Werror> -Wno-unused-parameter)
target_link_libraries(page_runner PRIVATE PkgConfig::PAGETEST)

add_executable(dump_local_pages ${CMAKE_CURRENT_SOURCE_DIR}/pages/dump_local_pages.cpp)
target_compile_options(dump_local_pages PRIVATE ${TOVRA_WARNINGS})
tovra_sees(dump_local_pages tovra_app)

foreach(suite launcher titlebar)
  add_test(NAME pages.${suite}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/private-bus
      ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/run_pages.py
        --suite ${suite}
        --runner $<TARGET_FILE:page_runner>
        --dump $<TARGET_FILE:dump_local_pages>
        --work ${CMAKE_BINARY_DIR}/pages-work/${suite}
        --artifacts ${CMAKE_BINARY_DIR}/artifacts/pages.${suite}
        --default-origin ${TOVRA_DEFAULT_ORIGIN})
  # Each case has a deadline of its own; the whole suite takes minutes on a busy machine.
  set_tests_properties(pages.${suite} PROPERTIES LABELS pages TIMEOUT 900
    ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
endforeach()
