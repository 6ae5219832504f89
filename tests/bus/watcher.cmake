# Discovery: buses of one domain finding each other, on one host and across
# network namespaces (the latter need root and are skipped otherwise).
zarn_test(test_bus_watcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_test.cpp
          LIBS zarn_bus TIMEOUT 120)

# One bus as a program of its own, run inside a namespace by the test below
# (network namespaces: Linux only).
add_executable(watcher_node ${CMAKE_CURRENT_LIST_DIR}/watcher_node.cpp)
target_link_libraries(watcher_node PRIVATE zarn)
if(WIN32)
  set_target_properties(watcher_node PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
zarn_test(test_bus_watcher_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_netns_test.cpp
          LIBS zarn TIMEOUT 120 LABELS root LINUX_ONLY)
target_compile_definitions(test_bus_watcher_netns PRIVATE WATCHER_NODE="$<TARGET_FILE:watcher_node>")
add_dependencies(test_bus_watcher_netns watcher_node)
