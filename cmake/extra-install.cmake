# Installation: the shared library (with its SONAME), the public headers,
# vantro and zarn, a pkg-config file and a CMake package, so that outside
# programs build against an installed Zarn in the ordinary ways:
#   pkg-config --cflags --libs zarn
#   find_package(Zarn) + target_link_libraries(app Zarn::zarn)
#
# Header layout: programs include <zarn/Zarn> (class interface and the
# message loop of synchronous mode), <zarn/ZarnC.h> (C interface with the
# Windows names of the message loop) and <zarn/ZarnBus.h> (the extended C
# interface, prefixed names only), with PREFIX/include alone on the include
# path. The headers they need sit under PREFIX/include/zarn/ in their
# source folders, and every installed header names its neighbours as
# <zarn/...>: no header name of the library can be taken for a program's own
# (a program's platform/lock.h, say), whatever its include path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Writes text to file unless it holds that text already (so that nothing is
# rebuilt for an unchanged header).
function(_zarn_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

if(TARGET zarn)
  set(_zarn_includedir ${CMAKE_INSTALL_INCLUDEDIR})
  set(_zarn_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Zarn)
  set(_zarn_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  target_include_directories(zarn PUBLIC $<INSTALL_INTERFACE:${_zarn_includedir}>)

  install(TARGETS zarn EXPORT ZarnTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The public headers and, followed through their #include "..." lines,
  # every header of this tree they need; nothing else (the socket, thread and
  # semaphore functions of platform/ stay inside the library).
  set(_zarn_todo
    bus/Zarn bus/Zarn.h bus/ZarnApplication.h bus/ZarnCallbacks.h bus/ZarnWatcher.h
    net/ThreadedSocket.h net/BufferedSocket.h capi/ZarnC.h capi/ZarnBus.h
    platform/window.h platform/message_loop.h platform/trace.h)
  set(_zarn_headers "")
  while(_zarn_todo)
    list(POP_FRONT _zarn_todo _h)
    if(_h IN_LIST _zarn_headers)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${_h})
      message(FATAL_ERROR "installed header ${_h} not found")
    endif()
    list(APPEND _zarn_headers ${_h})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${_h} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_l IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _inc "${_l}")
      list(APPEND _zarn_todo ${_inc})
    endforeach()
  endwhile()
  # Each is installed with its includes of neighbours written <zarn/...>;
  # an edited header writes its copy anew at the next build.
  set(_zarn_staged ${PROJECT_BINARY_DIR}/install-headers)
  set(ZARN_STAGED_INCLUDE_DIR ${_zarn_staged} CACHE INTERNAL "the installed header layout, staged")
  foreach(_h IN LISTS _zarn_headers)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${_h})
    file(READ ${PROJECT_SOURCE_DIR}/${_h} _text)
    string(REGEX REPLACE "(#[ \t]*include[ \t]*)\"([^\"]+)\"" "\\1<zarn/\\2>" _text "${_text}")
    _zarn_write_if_changed(${_zarn_staged}/zarn/${_h} "${_text}")
    get_filename_component(_dir ${_h} DIRECTORY)
    install(FILES ${_zarn_staged}/zarn/${_h} DESTINATION ${_zarn_includedir}/zarn/${_dir})
  endforeach()

  # The three headers applications include. The staging folder holds the
  # installed layout, so programs of the test suite build against it too.
  _zarn_write_if_changed(${_zarn_staged}/zarn/Zarn
"// Zarn's class interface: the bus, the peer connection, the callback
// interfaces and the discovery socket, with the message loop that a
// synchronous bus's callbacks run in (platform/message_loop.h).
#pragma once
#include <zarn/bus/Zarn>
#include <zarn/platform/message_loop.h>
")
  _zarn_write_if_changed(${_zarn_staged}/zarn/ZarnC.h
"/* Zarn's C interface, with the window-message loop its callbacks run in,
 * under its Windows names unless ZARN_NO_WIN32_NAMES is defined first. */
#ifndef ZARN_INSTALLED_C_H
#define ZARN_INSTALLED_C_H
#include <zarn/capi/ZarnC.h>
#include <zarn/platform/window.h>
#endif
")
  _zarn_write_if_changed(${_zarn_staged}/zarn/ZarnBus.h
"/* Zarn's extended C interface: bus handles, every callback, direct
 * messages, the peer list; the message loop under prefixed names only. */
#ifndef ZARN_INSTALLED_BUS_H
#define ZARN_INSTALLED_BUS_H
#include <zarn/capi/ZarnBus.h>
#endif
")
  install(FILES ${_zarn_staged}/zarn/Zarn ${_zarn_staged}/zarn/ZarnC.h ${_zarn_staged}/zarn/ZarnBus.h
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
