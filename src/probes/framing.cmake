# morvik_http_framing: HTTP/1.1 answer framing and the gzip content coding.
add_library(morvik_http_framing STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/http_framing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chunked.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gzip.cpp)
target_include_directories(morvik_http_framing PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(morvik_http_framing PUBLIC ZLIB::ZLIB PRIVATE morvik_warnings)
