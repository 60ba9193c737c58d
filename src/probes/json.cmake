# morvik_json: the JSON reader (no I/O; fuzzed by fuzz/json_fuzz.cpp).
add_library(morvik_json STATIC ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
target_include_directories(morvik_json PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(morvik_json PRIVATE morvik_warnings)
