# Bus throughput and round trip against raw TCP and libzmq (pkg-config
# libzmq, Debian's libzmq3-dev). Run: build/bench/bus_bench [msgs] [trips] [runs]
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ZARN_ZMQ QUIET IMPORTED_TARGET libzmq)
endif()
if(TARGET PkgConfig::ZARN_ZMQ AND TARGET zarn)
  add_executable(bus_bench ${CMAKE_CURRENT_LIST_DIR}/bus_bench.cpp)
  target_link_libraries(bus_bench PRIVATE zarn PkgConfig::ZARN_ZMQ Threads::Threads)
else()
  message(STATUS "bus_bench not built: libzmq not found by pkg-config")
endif()

# A peer with N exponential patterns against a publisher, a well-behaved
# peer and a second publisher; and the cost of the capture check.
# Run: build/bench/hostile_bench [runs] [messages-for-the-check]
if(TARGET zarn AND NOT WIN32)
  add_executable(hostile_bench ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp)
  target_link_libraries(hostile_bench PRIVATE zarn Threads::Threads)
endif()
