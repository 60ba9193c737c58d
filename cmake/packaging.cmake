# Install rules and the Debian package.
#
# Only the tool itself, its manual page and its documents are installed; the
# loopback build, the test service and the test programs never are. The
# package's run-time dependencies (libssl3, zlib1g, libc6, libstdc++6, ...)
# are worked out by dpkg-shlibdeps from the binary, not listed by hand.
include(GNUInstallDirs)

install(TARGETS morvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/morvik.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvik)
set(CPACK_PACKAGE_VENDOR "The morvik developers")
set(CPACK_PACKAGE_CONTACT "The morvik developers <morvik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reset and verify a VPN connection made with nordvpn")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The services are verified against the system's trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
# The summary is the description's first line; this is the body after it.
set(CPACK_PACKAGE_DESCRIPTION
"morvik drops the current connection of the nordvpn command-line client,
turns its kill switch off, notes the public address, connects to
Switzerland, turns the kill switch back on and asks a geolocation service
where the new address is. It fails (exit status 255) when the address has
not changed or lies in Germany.")

include(CPack)
