# Bus throughput by message size, round trip and fan-out to subscriber
# processes against raw TCP and libzmq (pkg-config libzmq, Debian's
# libzmq3-dev). Run: build/bench/bus_bench [--rounds R] ... (see its head)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ZARN_ZMQ QUIET IMPORTED_TARGET libzmq)
endif()
if(TARGET PkgConfig::ZARN_ZMQ AND TARGET zarn)
  add_executable(bus_bench ${CMAKE_CURRENT_LIST_DIR}/bus_bench.cpp)
  target_include_directories(bus_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bus_bench PRIVATE zarn zarn_test_support PkgConfig::ZARN_ZMQ Threads::Threads)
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

# Mesh formation of N bus processes against a libzmq mesh of N processes.
# Run: build/bench/mesh_bench [--netns] [--runs R] [N...]
if(TARGET PkgConfig::ZARN_ZMQ AND TARGET zarn AND NOT WIN32)
  add_executable(mesh_node ${CMAKE_CURRENT_LIST_DIR}/mesh_node.cpp)
  target_include_directories(mesh_node PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(mesh_node PRIVATE zarn PkgConfig::ZARN_ZMQ Threads::Threads)
  add_executable(mesh_bench ${CMAKE_CURRENT_LIST_DIR}/mesh_bench.cpp)
  target_include_directories(mesh_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(mesh_bench PRIVATE zarn_test_support Threads::Threads)
  target_compile_definitions(mesh_bench PRIVATE MESH_NODE="$<TARGET_FILE:mesh_node>")
  add_dependencies(mesh_bench mesh_node)
endif()
