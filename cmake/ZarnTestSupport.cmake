# zarn_test_support: the helpers of tests/support/ for the tests and the
# benchmarks, with their posix/ or win/ half: the one place where a test's
# use of processes, raw sockets, system counts and message-queue waits
# differs between platforms (as libuv's test runner has runner-unix and
# runner-win).
include_guard(GLOBAL)
file(GLOB _zarn_support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/${ZARN_PLATFORM}/*.cpp)
# Linked into each program itself: a static object nothing refers to would
# be left out of an archive.
list(FILTER _zarn_support_sources EXCLUDE REGEX "/socket_startup\\.cpp$")
add_library(zarn_test_support STATIC ${_zarn_support_sources})
target_include_directories(zarn_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zarn_test_support PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(WIN32)
  # Windows sockets, and the process and thread lists of the system.
  target_link_libraries(zarn_test_support PUBLIC ws2_32 user32 ntdll)
endif()

