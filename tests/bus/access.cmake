# Who a bus admits and where it listens: the pure rules (every platform),
# fixed ports, the allow-list setter and refused die requests on loopback,
# and admission across network namespaces (root; skipped otherwise).
zarn_test(test_bus_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp LIBS zarn_bus)
zarn_test(test_bus_access_loopback SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_bus_test.cpp
          LIBS zarn TIMEOUT 60)

# Both ends of the namespace tests as a program of their own (network
# namespaces: Linux only).
add_executable(access_node ${CMAKE_CURRENT_LIST_DIR}/access_node.cpp)
target_link_libraries(access_node PRIVATE zarn)
if(WIN32)
  set_target_properties(access_node PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
zarn_test(test_bus_access_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_netns_test.cpp
          LIBS zarn TIMEOUT 120 LABELS root LINUX_ONLY)
target_compile_definitions(test_bus_access_netns PRIVATE ACCESS_NODE="$<TARGET_FILE:access_node>")
add_dependencies(test_bus_access_netns access_node)
