# Runs at install time (cmake --install, or cpack): writes the desktop entry and the D-Bus
# service file with the executable's installed path and installs them. Set by the caller:
# TOVRA_APP_ID, TOVRA_BINDIR, TOVRA_DATADIR (as GNUInstallDirs gives them), TOVRA_PACKAGING
# (the source templates) and TOVRA_STAGE (a scratch directory of the build tree).

set(bindir "${TOVRA_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
cmake_path(NORMAL_PATH bindir)
string(REGEX REPLACE "(.)/$" "\\1" bindir "${bindir}")
set(exe "${bindir}/tovra")

# Both Exec keys split their value like a shell: a path with anything beyond the plain
# path characters goes in double quotes, with " ` $ and \ escaped.
set(exe_arg "${exe}")
if(NOT exe_arg MATCHES "^[A-Za-z0-9_./+-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exe_arg "${exe_arg}")
  set(exe_arg "\"${exe_arg}\"")
endif()

# The entry keeps a bare "tovra" where the executable lands in a directory on everyone's
# PATH; elsewhere (~/.local/bin is on PATH only from the next login, if at all) it names
# the executable by its path, as the desktop ignores an entry whose program it can't find.
if(bindir MATCHES "^(/usr/bin|/usr/local/bin|/bin)$")
  set(entry_exec "tovra")
else()
  # A desktop entry's value escapes a backslash once more.
  string(REPLACE "\\" "\\\\" entry_exec "${exe_arg}")
endif()

# One scratch directory per destination, so that installs into two places at once
# (cmake --install while cpack runs) don't write each other's files.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(stage "${TOVRA_STAGE}/${key}")

file(STRINGS "${TOVRA_PACKAGING}/${TOVRA_APP_ID}.desktop" lines)
set(entry "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Exec=tovra( .*)?$")
    set(line "Exec=${entry_exec}${CMAKE_MATCH_1}")
  endif()
  string(APPEND entry "${line}\n")
endforeach()
file(WRITE "${stage}/${TOVRA_APP_ID}.desktop" "${entry}")

set(TOVRA_SERVICE_EXEC "${exe_arg}")
configure_file("${TOVRA_PACKAGING}/${TOVRA_APP_ID}.service.in" "${stage}/${TOVRA_APP_ID}.service" @ONLY)

set(datadir "${TOVRA_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
  FILES "${stage}/${TOVRA_APP_ID}.desktop")
file(INSTALL DESTINATION "${datadir}/dbus-1/services" TYPE FILE
  FILES "${stage}/${TOVRA_APP_ID}.service")
