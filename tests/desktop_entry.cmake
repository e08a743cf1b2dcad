# The desktop entry registers the "tovra" scheme; the desktop's own validator checks it.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  set(entry ${CMAKE_SOURCE_DIR}/packaging/com.quorvane.tovra.desktop.desktop)
  add_test(NAME desktop_entry_valid COMMAND ${DESKTOP_FILE_VALIDATE} ${entry})
  set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error:|warning:" LABELS packaging TIMEOUT 30)
  add_test(NAME desktop_entry_scheme COMMAND grep -qx "MimeType=x-scheme-handler/tovra;" ${entry})
  set_tests_properties(desktop_entry_scheme PROPERTIES LABELS packaging TIMEOUT 30)
endif()
