# The app's embedded data: local pages (brotli), script hashes, icons' raw pixels and the
# build settings that only the configuration reads. Generated into the build tree.

set(TOVRA_SERVICE_DOMAIN "tovra.com" CACHE STRING "The service's domain name (package description)")
option(TOVRA_TEST_KEYS "The tests' build: trust the test fixtures' update key (tests/data/update) instead of the release key, and give pages fake capture devices" OFF)

# Only the public half of the release key exists anywhere in this repository.
set(TOVRA_RELEASE_PUBLIC_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUE4MjYyMkFBNDcxNTVENApSV1RVVlhHa0ttS0M2dFBvaHRHb3JlVkhmTjhvbGYwWWNMTDMxd01Ba3hoMXVUNDd3RGdWMWFzSQo=")

set(TOVRA_PAGE_FILES index.html launcher.js launcher.css tovra.png titlebar.html titlebar.js titlebar.css)
set(TOVRA_PAGE_SCRIPTS titlebar.js launcher.js)

function(tovra_attach_assets target)
  find_program(TOVRA_BROTLI brotli REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

  set(key_args)
  set(key_deps)
  if(TOVRA_TEST_KEYS)
    set(key_args --pubkey-file ${CMAKE_SOURCE_DIR}/tests/data/update/test-only.pub)
    set(key_deps ${CMAKE_SOURCE_DIR}/tests/data/update/test-only.pub)
  elseif(TOVRA_UPDATE_PUBLIC_KEY)
    set(key_args --pubkey ${TOVRA_UPDATE_PUBLIC_KEY})
  else()
    set(key_args --pubkey ${TOVRA_RELEASE_PUBLIC_KEY})
  endif()

  set(out ${CMAKE_BINARY_DIR}/generated/tovra_assets.cpp)
  set(inputs)
  foreach(f ${TOVRA_PAGE_FILES})
    list(APPEND inputs ${CMAKE_SOURCE_DIR}/launcher/${f})
  endforeach()
  string(REPLACE ";" "," files_arg "${TOVRA_PAGE_FILES}")
  string(REPLACE ";" "," scripts_arg "${TOVRA_PAGE_SCRIPTS}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/gen-assets.py
      --out ${out}
      --pages ${CMAKE_SOURCE_DIR}/launcher
      "--files=${files_arg}" "--scripts=${scripts_arg}"
      --window-icon ${CMAKE_SOURCE_DIR}/icons/32x32.png
      --tray-icon ${CMAKE_SOURCE_DIR}/icons/tray.png
      --default-origin ${TOVRA_DEFAULT_ORIGIN}
      --brotli ${TOVRA_BROTLI}
      ${key_args}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/gen-assets.py ${inputs}
      ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/tray.png ${key_deps}
    COMMENT "Embedding the local pages and icons"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # The pages are long byte strings by nature.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  target_link_libraries(${target} PRIVATE PkgConfig::BROTLIDEC)
  target_compile_definitions(${target} PRIVATE TOVRA_SERVICE_DOMAIN="${TOVRA_SERVICE_DOMAIN}")
endfunction()
