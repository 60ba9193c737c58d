if(MORVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(MORVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MORVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVIK_SANITIZE must be empty, address or thread, not '${MORVIK_SANITIZE}'")
endif()

# In fuzz builds all of our code is instrumented for libFuzzer's coverage
# feedback; only the fuzz targets themselves link the libFuzzer main.
if(MORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MORVIK_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
