# Windows additions to zarn_test (included after ZarnTest.cmake on WIN32).
#
# Every test program gets tests/windows/socket_startup.cpp: a program that
# links the layers directly has no zarn.dll entry point to start Windows
# sockets for it.
#
# Tests that need Linux facilities are declared but neither built nor run:
# those labelled root (network namespaces) and those named in
# ZARN_WINDOWS_SKIPPED_TESTS. They stay declared so that their snippets can
# still set properties on them.
set(ZARN_WINDOWS_SKIPPED_TESTS
  # The Linux window-message emulation itself, through poll().
  test_platform_window
  # Linux-only headers in the test code (pipe, poll, arpa/inet.h,
  # netinet/*.h, dlfcn.h, fork/wait): the library code under test is
  # portable, its tests are not yet.
  test_platform_sockets
  test_net_threaded test_net_buffered
  test_synchro_window
  test_bus_core_peer test_bus_core_bus test_bus_core_sync test_bus_core_slow
  test_bus_core_stress test_bus_watcher test_bus_chaos
  test_capi test_capi_program
  test_client_program test_client_vantro
  # The zarn tool (POSIX signals, pipes and poll).
  test_tools_process
  # PCRE2 is a Linux library here.
  test_regexp_differential
  CACHE STRING "Tests left out of the Windows build" FORCE)

function(zarn_test name)
  cmake_parse_arguments(W "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(name IN_LIST ZARN_WINDOWS_SKIPPED_TESTS OR "root" IN_LIST W_LABELS)
    add_executable(${name} EXCLUDE_FROM_ALL ${W_SOURCES})
    return()
  endif()
  _zarn_test(${name} ${ARGN})
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/socket_startup.cpp)
  target_link_libraries(${name} PRIVATE ws2_32)
endfunction()
