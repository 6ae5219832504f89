# Installation: the shared library (with its SONAME), the public headers,
# vantro and zarn, a pkg-config file and a CMake package, so that outside
# programs build against an installed Zarn in the ordinary ways:
#   pkg-config --cflags --libs zarn
#   find_package(Zarn) + target_link_libraries(app Zarn::zarn)
#
# Header layout: PREFIX/include/zarn/ holds the headers in their source
# folders (bus/, net/, platform/, capi/) so their own includes such as
# "platform/export.h" resolve; PREFIX/include/zarn/Zarn and
# PREFIX/include/zarn/ZarnC.h are what applications include, as
# <zarn/Zarn> and <zarn/ZarnC.h>. Both PREFIX/include and
# PREFIX/include/zarn are on the include path of the installed target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(TARGET zarn)
  set(_zarn_includedir ${CMAKE_INSTALL_INCLUDEDIR})
  set(_zarn_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Zarn)
  set(_zarn_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  target_include_directories(zarn PUBLIC
    $<INSTALL_INTERFACE:${_zarn_includedir}>
    $<INSTALL_INTERFACE:${_zarn_includedir}/zarn>)

  install(TARGETS zarn EXPORT ZarnTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The public headers and, followed through their #include "..." lines,
  # every header of this tree they need.
  set(_zarn_todo
    bus/Zarn bus/Zarn.h bus/ZarnApplication.h bus/ZarnCallbacks.h bus/ZarnWatcher.h
    net/ThreadedSocket.h net/BufferedSocket.h capi/ZarnC.h
    platform/window.h platform/trace.h)
  set(_zarn_headers "")
  while(_zarn_todo)
    list(POP_FRONT _zarn_todo _h)
    if(_h IN_LIST _zarn_headers OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${_h})
      continue()
    endif()
    list(APPEND _zarn_headers ${_h})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${_h} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_l IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _inc "${_l}")
      list(APPEND _zarn_todo ${_inc})
    endforeach()
  endwhile()
  foreach(_h IN LISTS _zarn_headers)
    get_filename_component(_dir ${_h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_h} DESTINATION ${_zarn_includedir}/zarn/${_dir})
  endforeach()

  # The two headers applications include.
  file(WRITE ${PROJECT_BINARY_DIR}/install-headers/Zarn
    "// Zarn's class interface: the bus, the peer connection, the callback\n"
    "// interfaces and the discovery socket.\n"
    "#pragma once\n#include \"bus/Zarn\"\n")
  file(WRITE ${PROJECT_BINARY_DIR}/install-headers/ZarnC.h
    "/* Zarn's C interface, with the window-message loop its callbacks run in. */\n"
    "#ifndef ZARN_INSTALLED_C_H\n#define ZARN_INSTALLED_C_H\n"
    "#include \"capi/ZarnC.h\"\n#include \"platform/window.h\"\n#endif\n")
  install(FILES ${PROJECT_BINARY_DIR}/install-headers/Zarn ${PROJECT_BINARY_DIR}/install-headers/ZarnC.h
    DESTINATION ${_zarn_includedir}/zarn)

  # The programs find the library beside them in PREFIX/lib.
  foreach(_program zarn_cli vantro)
    if(TARGET ${_program})
      file(RELATIVE_PATH _rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_rel}")
      install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()

  # CMake package: Zarn::zarn.
  install(EXPORT ZarnTargets NAMESPACE Zarn:: DESTINATION ${_zarn_cmakedir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZarnConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZarnConfig.cmake INSTALL_DESTINATION ${_zarn_cmakedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ZarnConfig.cmake ${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake
    DESTINATION ${_zarn_cmakedir})

  # pkg-config file, relative to its own place so that the prefix given to
  # `cmake --install --prefix` holds whatever was configured.
  file(RELATIVE_PATH ZARN_PC_TO_PREFIX /prefix/${_zarn_pcdir} /prefix)
  string(REGEX REPLACE "/$" "" ZARN_PC_TO_PREFIX "${ZARN_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zarn.pc.in ${PROJECT_BINARY_DIR}/zarn.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zarn.pc DESTINATION ${_zarn_pcdir})
endif()
