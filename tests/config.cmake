# The asset test checks the policy hashes against an independent SHA-256.
if(TARGET local_assets_test)
  pkg_check_modules(TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(local_assets_test PRIVATE PkgConfig::TEST_SODIUM)
endif()

# Which update key the build trusts depends on TOVRA_TEST_KEYS; the test checks the right one.
if(TARGET config_test AND TOVRA_TEST_KEYS)
  target_compile_definitions(config_test PRIVATE TOVRA_TEST_KEYS=1)
endif()
