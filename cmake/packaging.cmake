# Install rules: the rows of packaging/files.tsv that the source tree makes
# (the tool, its unit, its compressed manual page and its documents); the
# loopback build, the test service and the test programs are never
# installed. The packages of make package and make release are made from
# the installed tree by scripts/release/pack.sh, which reads the same table.

find_program(MORVIK_GZIP gzip REQUIRED)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# -n: no name or time stamp in the gzip header, so the files are the same
# from build to build.
function(morvik_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9 -n -c <\"$2\" >\"$3\"" sh ${MORVIK_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

# The rows: path, mode, rpm mark, packages, what makes it.
file(STRINGS ${packaging_dir}/files.tsv package_rows REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/files.tsv)
list(POP_FRONT package_rows)
set(compressed)
foreach(row IN LISTS package_rows)
  string(REPLACE "\t" ";" fields "${row}")
  list(GET fields 0 path)
  list(GET fields 4 from)
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(name ${path} NAME)
  if(from MATCHES "^target:(.*)")
    install(TARGETS ${CMAKE_MATCH_1} RUNTIME DESTINATION ${dir})
    set(unit_exec ${path})
  elseif(from MATCHES "^gzip:(.*)")
    morvik_gzip(${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1} ${CMAKE_CURRENT_BINARY_DIR}/${name})
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${dir})
  elseif(from MATCHES "^file(\\?)?:(.*)")
    set(optional)
    if(CMAKE_MATCH_1)
      set(optional OPTIONAL)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_2} DESTINATION ${dir} RENAME ${name} ${optional})
  elseif(from MATCHES "^unit:(.*)")
    set(unit_template ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
    set(unit_path ${path})
  elseif(NOT from STREQUAL "openssl-licence")
    message(FATAL_ERROR "packaging/files.tsv: ${path} is made from ${from}, which is not known here")
  endif()
endforeach()
add_custom_target(morvik_compressed_docs ALL DEPENDS ${compressed})
# Building the tool alone (make) is enough for cmake --install.
add_dependencies(morvik morvik_compressed_docs)

# The unit's ExecStart must name the binary where it is installed, and the
# prefix is only known at install time (cmake --install --prefix; the
# packager installs into /usr). So the unit is written then, from its
# template, straight to its place, and entered in the install manifest by
# hand.
install(CODE "
  set(MORVIK_UNIT_EXEC \"\${CMAKE_INSTALL_PREFIX}/${unit_exec}\")
  set(unit_file \"\${CMAKE_INSTALL_PREFIX}/${unit_path}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_file}\")
  configure_file(\"${unit_template}\" \"\$ENV{DESTDIR}\${unit_file}\"
    @ONLY NO_SOURCE_PERMISSIONS)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_file}\")
")
