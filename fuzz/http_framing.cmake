# The answer head parser and the chunked decoder over arbitrary bytes, whole
# and in pieces. Seeds: the shared collection of raw answers (skipped by the
# replay when absent).
set(framing_testdata "${MORVIK_SHARED_TESTDATA}")
if(framing_testdata STREQUAL "")
  set(framing_testdata "${PROJECT_SOURCE_DIR}/../shared/testdata")
endif()
morvik_fuzz_target(http_framing_fuzz ${CMAKE_CURRENT_LIST_DIR}/http_framing_fuzz.cpp morvik_http_framing
  SEEDS ${framing_testdata}/http-responses)
