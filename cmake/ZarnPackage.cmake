# Packaging: the version the programs tell, the manual pages, the bash
# completion and the licence installed beside the programs, and the CPack
# settings that make a Debian package of the whole install:
#   cpack -G DEB --config BUILD/CPackConfig.cmake
# The package holds the library, its headers, zarn and vantro, their
# manual pages, the pkg-config file and the CMake package, under /usr.
include(GNUInstallDirs)
# Debian keeps a package's documents under share/doc/PACKAGE.
set(_zarn_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarn)

# `vantro --version` tells the one project version (zarn's is set beside
# its own target).
if(TARGET vantro_client)
  target_compile_definitions(vantro_client PRIVATE ZARN_VERSION="${PROJECT_VERSION}")
endif()

if(NOT WIN32)
  # The manual pages carry the project version.
  foreach(_page zarn.1 vantro.1)
    configure_file(${PROJECT_SOURCE_DIR}/doc/${_page}.in ${PROJECT_BINARY_DIR}/doc/${_page} @ONLY)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/doc/zarn.1 ${PROJECT_BINARY_DIR}/doc/vantro.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/zarn.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zarn)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/zarn-logger.service
    DESTINATION ${_zarn_docdir}/examples)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_zarn_docdir} RENAME copyright)

set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "The Zarn developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "peer-to-peer software bus: publish text messages, subscribe with regular expressions")
set(CPACK_PACKAGE_DESCRIPTION
  "Zarn is a peer-to-peer software bus in a shared library, with the zarn tool to watch, poke and script a bus from a shell and vantro, which types received text into another application's window.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Zarn developers <zarn-devel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs and the library link, named rather than found with
# dpkg-shlibdeps, which would look for libzarn itself in another package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libx11-6, libxtst6, libxkbcommon0, libedit2")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
