# The GTK backend's renderer choice (no display needed).
add_executable(gtk_renderer_test ${CMAKE_CURRENT_SOURCE_DIR}/gtk/renderer_test.cpp)
target_compile_options(gtk_renderer_test PRIVATE ${TOVRA_WARNINGS})
target_include_directories(gtk_renderer_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(gtk_renderer_test PRIVATE tovra_fw_gtk tovra_framework GTest::gtest GTest::gtest_main)
gtest_discover_tests(gtk_renderer_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60 LABELS gtk)
