# morvik_fetch: the HTTPS client, the web fetch and the address probe.
# address_probe.cpp refers to kAddressUrl, which the tool's executable
# defines; tests use getIPFrom from its own object file.
add_library(morvik_fetch STATIC
  ${CMAKE_CURRENT_LIST_DIR}/https_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_bio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tls_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/https_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_probe_internal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_probe.cpp)
target_include_directories(morvik_fetch PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(morvik_fetch
  PUBLIC morvik_http_framing OpenSSL::SSL OpenSSL::Crypto morvik_queue
  PRIVATE morvik_warnings)
