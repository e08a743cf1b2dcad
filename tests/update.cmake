# The tests that sign with the minisign tool: the signature check (tests/framework/), the
# GTK backend's update client against a local HTTPS server (tests/gtk/), and the whole update
# path end to end (tests/update/). Without the minisign tool these tests could not be built;
# a build with tests fails rather than leave them out unnoticed (scripts/install-deps
# installs it).
find_program(MINISIGN minisign REQUIRED)
find_program(PYTHON3 python3 REQUIRED)
tovra_test(framework/minisign_test.cpp LINK tovra_framework DEFINES MINISIGN="${MINISIGN}" LABELS "unit;framework")
tovra_test(gtk/updater_test.cpp NAME gtk_updater_test
  LINK tovra_fw_gtk tovra_framework DEFINES MINISIGN="${MINISIGN}" LABELS "gtk;update")

# The end-to-end run signs packages with the fixtures' key, which only a build
# configured with TOVRA_TEST_KEYS trusts.
# Its cases take half a minute each, restart-tray a minute (the first check is 20 s after
# each start, and it restarts twice): three groups that ctest can run side by side.
if(TOVRA_TEST_KEYS)
  foreach(group "update_e2e=ok,tampered,other-version,404,http-url,install"
                "update_e2e_restart=restart-dbus,restart-link,restart-tray,writes"
                "update_e2e_hostile=forged-text,killed-download")
    string(REPLACE "=" ";" group "${group}")
    list(GET group 0 name)
    list(GET group 1 cases)
    add_test(NAME ${name}
      COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/update/e2e_update.py $<TARGET_FILE:tovra>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "e2e;update"
      ENVIRONMENT "UPDATE_E2E_ONLY=${cases};HOLD_RENAME_LIBRARY=$<TARGET_FILE:hold_rename>")
  endforeach()
endif()

# The GTK backend's update client loads libcurl only when it is first used; a library that
# cannot be loaded (here an empty file found first on the library path) is an update error,
# not a crash.
add_executable(gtk_updater_no_libcurl_test ${CMAKE_CURRENT_SOURCE_DIR}/gtk/updater_no_libcurl_test.cpp)
target_compile_options(gtk_updater_no_libcurl_test PRIVATE ${TOVRA_WARNINGS})
target_compile_definitions(gtk_updater_no_libcurl_test PRIVATE TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(gtk_updater_no_libcurl_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
tovra_sees(gtk_updater_no_libcurl_test tovra_fw_gtk)
target_link_libraries(gtk_updater_no_libcurl_test PRIVATE GTest::gtest GTest::gtest_main)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/broken-libcurl/libcurl.so.4 "")
add_test(NAME gtk_updater_no_libcurl COMMAND gtk_updater_no_libcurl_test)
set_tests_properties(gtk_updater_no_libcurl PROPERTIES TIMEOUT 60 LABELS "gtk;update"
  ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/broken-libcurl")
