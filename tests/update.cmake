# Tests of the update facility's real backend: the minisign check against signatures made
# by the minisign tool, and the whole update path end to end against a local HTTPS server.
find_program(MINISIGN minisign)
if(MINISIGN)
  add_executable(update_signature_test ${CMAKE_CURRENT_SOURCE_DIR}/update/signature_test.cpp)
  target_compile_options(update_signature_test PRIVATE ${TOVRA_WARNINGS})
  target_include_directories(update_signature_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(update_signature_test PRIVATE
    TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MINISIGN="${MINISIGN}")
  target_link_libraries(update_signature_test PRIVATE tovra_fw_gtk tovra_framework GTest::gtest GTest::gtest_main)
  gtest_discover_tests(update_signature_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS update)
endif()

find_program(PYTHON3 python3)
# The end-to-end run signs packages with the fixtures' key, which only a build
# configured with TOVRA_TEST_KEYS trusts.
if(TOVRA_TEST_KEYS AND PYTHON3 AND MINISIGN AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/update/e2e_update.py)
  add_test(NAME update_e2e
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/update/e2e_update.py $<TARGET_FILE:tovra>)
  set_tests_properties(update_e2e PROPERTIES TIMEOUT 600 LABELS "e2e;update")
endif()

if(MINISIGN AND PYTHON3)
  add_executable(update_client_test ${CMAKE_CURRENT_SOURCE_DIR}/update/client_test.cpp)
  target_compile_options(update_client_test PRIVATE ${TOVRA_WARNINGS})
  target_include_directories(update_client_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(update_client_test PRIVATE
    TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MINISIGN="${MINISIGN}")
  target_link_libraries(update_client_test PRIVATE tovra_fw_gtk tovra_framework GTest::gtest GTest::gtest_main)
  gtest_discover_tests(update_client_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS update)
endif()

# The update client loads libcurl only when it is first used; a library that cannot be
# loaded (here an empty file found first on the library path) is an update error, not a crash.
add_executable(update_no_libcurl_test ${CMAKE_CURRENT_SOURCE_DIR}/update/no_libcurl_test.cpp)
target_compile_options(update_no_libcurl_test PRIVATE ${TOVRA_WARNINGS})
target_include_directories(update_no_libcurl_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(update_no_libcurl_test PRIVATE TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(update_no_libcurl_test PRIVATE tovra_fw_gtk tovra_framework GTest::gtest GTest::gtest_main)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/broken-libcurl/libcurl.so.4 "")
add_test(NAME update_no_libcurl COMMAND update_no_libcurl_test)
set_tests_properties(update_no_libcurl PROPERTIES TIMEOUT 60 LABELS update
  ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/broken-libcurl")
