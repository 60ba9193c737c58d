# The layering, held by the build. Each library states its own include root
# and its own dependencies; there is no global include path. Two checks, run
# once every target is known (morvik_check_layering at the end of the top
# CMakeLists.txt):
#
#   - at configure time, every #include "LIB/..." of a target's files must
#     name the target's own library or one it links: a header of a library
#     through a PUBLIC (or INTERFACE) dependency, a source file through any
#     dependency, each with what those libraries link PUBLIC in turn. A broken
#     layer stops the configuration with a line that names the file.
#   - with the tests, morvik_header_check_LIB (an object library a library)
#     compiles one generated file per header that includes only that header,
#     so every header compiles on its own with what its library offers. It is
#     built by the default build and so by make test.
#
# Include paths name the library folder first: "tls/...", "common/...";
# "support/..." is the tests' own library.

# The libraries below src/, each morvik_<folder>.
set(MORVIK_LIBRARIES common queue http json net tls trust https console runner probes)

# The library target that an include's first folder names, or "".
function(morvik_include_owner folder out)
  if(folder IN_LIST MORVIK_LIBRARIES)
    set(${out} morvik_${folder} PARENT_SCOPE)
  elseif(folder STREQUAL "support")
    set(${out} morvik_test_support PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The targets that target's PUBLIC and INTERFACE dependencies bring, itself
# included, closed over their own PUBLIC dependencies.
function(morvik_public_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      # $<LINK_ONLY:...> marks a static library's PRIVATE dependency.
      if(dep AND NOT dep MATCHES "^\\$<")
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Checks the quoted includes of FILE against the targets ALLOWED.
function(morvik_check_includes file allowed what)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*" "\\1" folder "${line}")
    morvik_include_owner(${folder} owner)
    if(owner AND NOT owner IN_LIST allowed)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} includes \"${folder}/...\" but ${what} does not "
        "link ${owner}${MORVIK_LAYERING_HINT}")
    endif()
  endforeach()
endfunction()

# Checks one target: its headers (a library's folder) and its sources.
function(morvik_check_target target)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  morvik_public_closure(${target} public)
  # A source file may use what any direct dependency offers.
  set(reachable ${public})
  get_target_property(direct ${target} LINK_LIBRARIES)
  foreach(dep IN LISTS direct)
    if(dep AND TARGET ${dep})
      morvik_public_closure(${dep} more)
      list(APPEND reachable ${more})
    endif()
  endforeach()
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|h)$")
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
        if(EXISTS ${path})
          morvik_check_includes(${path} "${reachable}" ${target})
        endif()
      endif()
    endforeach()
  endif()
  # A library's headers: only what it links PUBLIC.
  if(target MATCHES "^morvik_(.*)$" AND CMAKE_MATCH_1 IN_LIST MORVIK_LIBRARIES)
    set(MORVIK_LAYERING_HINT " PUBLIC")
    file(GLOB headers ${PROJECT_SOURCE_DIR}/src/${CMAKE_MATCH_1}/*.h)
    foreach(header IN LISTS headers)
      morvik_check_includes(${header} "${public}" ${target})
    endforeach()
  endif()
endfunction()

# The targets defined in dir and below it.
function(morvik_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    morvik_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# morvik_header_check_LIB: each header of src/LIB compiled alone, linked
# against morvik_LIB only.
function(morvik_add_header_check lib)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${lib}/*.h)
  if(NOT headers)
    return()
  endif()
  set(generated)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "\\.h$" ".cpp" name ${header})
    set(file ${CMAKE_BINARY_DIR}/header_check/${name})
    set(text "#include \"${header}\"\n")
    # Written only when it changes, so a configure does not rebuild it.
    if(EXISTS ${file})
      file(READ ${file} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${file} "${text}")
    endif()
    list(APPEND generated ${file})
  endforeach()
  add_library(morvik_header_check_${lib} OBJECT ${generated})
  target_link_libraries(morvik_header_check_${lib} PRIVATE morvik_${lib} morvik_warnings)
endfunction()

function(morvik_check_layering)
  morvik_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      morvik_check_target(${target})
    endif()
  endforeach()
  if(MORVIK_BUILD_TESTS)
    foreach(lib IN LISTS MORVIK_LIBRARIES)
      morvik_add_header_check(${lib})
    endforeach()
  endif()
endfunction()
