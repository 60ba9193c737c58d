# morvik_location: IPData and the location probe. location_probe.cpp refers
# to kLocationUrl, which the tool's executable defines; tests use
# getIPDataFrom from its own object file.
add_library(morvik_location STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ip_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location_probe_internal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location_probe.cpp)
target_include_directories(morvik_location PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(morvik_location PUBLIC morvik_json morvik_fetch morvik_queue PRIVATE morvik_warnings)
