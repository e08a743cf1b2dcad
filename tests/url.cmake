# The URL suite reads its JSON data with nlohmann_json.
if(TARGET urltestdata_test)
  target_link_libraries(urltestdata_test PRIVATE nlohmann_json::nlohmann_json)
endif()
