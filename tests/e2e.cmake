# End-to-end tests: the real binary under Xvfb with a private session bus, against
# fixture origins on 127.0.0.1 (tests/e2e/harness.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A disk that is slow to finish one file, preloaded into the binary by the tests that need
# one (harness.HeldRenames finds it through HOLD_RENAME_LIBRARY).
add_library(hold_rename MODULE ${CMAKE_CURRENT_SOURCE_DIR}/e2e/hold_rename.c)
target_link_libraries(hold_rename PRIVATE ${CMAKE_DL_LIBS})
# The binary hands its environment down to the web engine's helper processes, which no
# sanitizer instruments: a sanitizer runtime pulled in by this library would make them fail.
if(TOVRA_SANITIZE OR TOVRA_TSAN)
  target_compile_options(hold_rename PRIVATE -fno-sanitize=all)
  target_link_options(hold_rename PRIVATE -fno-sanitize=all)
endif()
foreach(name core bridge_security window loads single_instance)
  tovra_e2e_test(${name} 120)
endforeach()
# A foreign page on screen while the shell opens a page of the origin.
tovra_e2e_test(foreign_page 180)
# Outside apps and the window's page change only for the user: two 8 s loops of a page.
tovra_e2e_test(gesture 150)
# Files are saved only for the web app or the user: two 10 s loops of a page.
tovra_e2e_test(downloads 150)
# A page flooding the bridge for half a minute, twice.
tovra_e2e_test(flood 240)
# Only the tests' build gives pages a microphone to ask for (CMakeLists.txt).
if(TOVRA_TEST_KEYS)
  set_tests_properties(e2e.loads e2e.foreign_page PROPERTIES ENVIRONMENT "E2E_MOCK_CAPTURE=1")
endif()

# Scroll bars follow the machine's renderer and the user's own setting.
tovra_e2e_test(scrollbars 120)

# One start of the real shell per corrupt variant of each state file: slower than the others.
tovra_e2e_test(state_files 900)
