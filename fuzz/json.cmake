# The JSON reader over arbitrary bytes: every operation on what reads. Seeds:
# the shared public JSON parsing suite (skipped by the replay when absent).
if(NOT DEFINED MORVIK_SHARED_TESTDATA)
  set(MORVIK_SHARED_TESTDATA ${PROJECT_SOURCE_DIR}/../shared/testdata)
endif()
morvik_fuzz_target(json_fuzz ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp morvik_json
  SEEDS ${MORVIK_SHARED_TESTDATA}/JSONTestSuite/test_parsing)
