# Install rules, the Debian package and the RPM package.
#
# Only the tool, its manual page (compressed), its systemd unit and its
# documents are installed; the loopback build, the test service and the test
# programs never are. Both packages hold the same files:
#
#   bin/morvik
#   lib/systemd/system/morvik.service   ExecStart names the installed binary
#   share/man/man1/morvik.1.gz
#   share/doc/morvik/README.md, copyright, changelog.gz
#
# The run-time requirements are worked out from the binary, not listed by
# hand: by dpkg-shlibdeps for the .deb, by rpmbuild's dependency generator
# for the .rpm. Neither package enables or starts the unit.
include(GNUInstallDirs)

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
morvik_gzip(${PROJECT_SOURCE_DIR}/docs/morvik.1 ${CMAKE_CURRENT_BINARY_DIR}/morvik.1.gz)
morvik_gzip(${packaging_dir}/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(morvik_compressed_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/morvik.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
# Building the tool alone (make) is enough for cmake --install.
add_dependencies(morvik morvik_compressed_docs)

install(TARGETS morvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/morvik.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

# The unit's ExecStart must name the binary where it is installed, and the
# prefix is only known at install time (cmake --install --prefix; cpack
# installs into /usr). So the unit is written then, from its template,
# straight to its place, and entered in the install manifest by hand.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(unit_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(unit_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  set(MORVIK_UNIT_EXEC \"${unit_bindir}/morvik\")
  set(unit_file \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/morvik.service\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_file}\")
  configure_file(\"${packaging_dir}/morvik.service.in\" \"\$ENV{DESTDIR}\${unit_file}\"
    @ONLY NO_SOURCE_PERMISSIONS)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_file}\")
")

set(CPACK_PACKAGE_NAME morvik)
set(CPACK_PACKAGE_VENDOR "The morvik developers")
set(CPACK_PACKAGE_CONTACT "The morvik developers <morvik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reset and verify a VPN connection made with nordvpn")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Staged with DESTDIR and the real prefix, so that the install-time code
# above sees /usr; neither package is relocatable.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The summary is the description's first line; this is the body after it.
set(CPACK_PACKAGE_DESCRIPTION
"morvik drops the current connection of the nordvpn command-line client,
turns its kill switch off, notes the public address, connects to
Switzerland, turns the kill switch back on and asks a geolocation service
where the new address is. It fails (exit status 255) when the address has
not changed or lies in Germany. Its systemd unit lets other services start
only after a passing check.")

# The .deb always; the .rpm where rpmbuild is installed (Debian: package rpm).
find_program(MORVIK_RPMBUILD rpmbuild)
if(MORVIK_RPMBUILD)
  set(CPACK_GENERATOR DEB RPM)
else()
  set(CPACK_GENERATOR DEB)
  message(STATUS "rpmbuild not found (package rpm): the package target builds only the .deb")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The services are verified against the system's trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/System)
# RPM's summary is capitalised, Debian's is not.
set(CPACK_RPM_PACKAGE_SUMMARY "Reset and verify a VPN connection made with nordvpn")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_CHANGELOG_FILE ${packaging_dir}/changelog.rpm)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${packaging_dir}/postun.rpm)
# Directories that the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/lib/systemd /usr/lib/systemd/system /usr/share/man /usr/share/man/man1)
# CPack writes no Packager line for rpmbuild; it takes it from this macro.
# No /usr/lib/.build-id links: the same files as the .deb.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _build_id_links none")
set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/morvik/copyright")

include(CPack)
