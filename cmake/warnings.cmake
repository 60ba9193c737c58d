# Warnings are errors for the project's own code; targets opt in by linking
# morvik_warnings.
add_library(morvik_warnings INTERFACE)
target_compile_options(morvik_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
