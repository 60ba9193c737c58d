# The compiled capability entry decoder over arbitrary bytes. Seeds: the
# system's own compiled entries (skipped by the replay when absent).
morvik_fuzz_target(terminfo_fuzz ${CMAKE_CURRENT_LIST_DIR}/terminfo_fuzz.cpp morvik_console
  SEEDS /lib/terminfo /usr/share/terminfo)
