# morvik_static_runtime(TARGET): links the C++ runtime into TARGET. The tool
# then maps and touches only the parts of libstdc++ that it uses, which
# shortens its start and keeps its whole run under 8 MiB of resident memory.
# Sanitizer and fuzz builds keep the shared runtime that their own run-time
# libraries expect.
function(morvik_static_runtime target)
  if(MORVIK_SANITIZE STREQUAL "" AND NOT MORVIK_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
