# The asset test checks the policy hashes against an independent SHA-256.
if(TARGET local_assets_test)
  pkg_check_modules(TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(local_assets_test PRIVATE PkgConfig::TEST_SODIUM)
endif()
