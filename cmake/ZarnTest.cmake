# zarn_test(NAME SOURCES... LIBS... [TIMEOUT seconds] [LABELS ...] [LINUX_ONLY])
# Every test goes through here so that each has a time-out: a hang fails
# fast instead of eating CI's time.
#
# Every test program links zarn_test_support (cmake/ZarnTestSupport.cmake).
#
# LINUX_ONLY marks a test that needs what only Linux has (network
# namespaces, X11, a library not built for Windows): it gets the label
# `linux`, and the Windows build declares its program (so that snippets may
# still set properties on it) but neither builds nor runs it. Every other
# test is portable and runs on Windows under Wine.
#
# Each test is also labelled by how it reaches the library: `internal` when
# it links a layer archive (a unit test of classes the library does not
# export, free to change with them), `public` when it goes through the
# shared library's exported interface only, as an application does.
# `ctest -L public` runs the tests of the contract alone.
find_package(GTest REQUIRED)
include(GoogleTest)

include(${CMAKE_CURRENT_LIST_DIR}/ZarnTestSupport.cmake)

# _zarn_test_reach(OUT LIBS...): internal or public, from what the test links.
function(_zarn_test_reach out)
  set(layers "")
  foreach(lib ${ARGN})
    if("${lib}_objects" IN_LIST ZARN_LAYERS)
      list(APPEND layers ${lib})
    endif()
  endforeach()
  if(layers AND zarn IN_LIST ARGN)
    # Two copies of the internals, each with its own globals.
    message(FATAL_ERROR "a test links both the shared library and the layers ${layers}")
  endif()
  if(layers)
    set(${out} internal PARENT_SCOPE)
  else()
    set(${out} public PARENT_SCOPE)
  endif()
endfunction()

function(zarn_test name)
  cmake_parse_arguments(T "LINUX_ONLY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(T_LINUX_ONLY)
    list(APPEND T_LABELS linux)
    if(WIN32)
      add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
      return()
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(WIN32)
    # A program that links the layers directly has no zarn.dll entry point
    # to start Windows sockets for it.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/win/socket_startup.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} zarn_test_support GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  _zarn_test_reach(reach ${T_LIBS})
  set(labels ${reach} ${T_LABELS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
endfunction()
