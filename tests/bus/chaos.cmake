# Chaos: bus processes publishing sequence numbers while some are killed and
# restarted; scripts/soak.sh runs the same for minutes.
add_executable(chaos_node ${CMAKE_CURRENT_LIST_DIR}/chaos_node.cpp)
target_include_directories(chaos_node PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(chaos_node PRIVATE zarn Threads::Threads)
zarn_test(test_bus_chaos SOURCES ${CMAKE_CURRENT_LIST_DIR}/chaos_test.cpp LIBS zarn TIMEOUT 120)
target_compile_definitions(test_bus_chaos PRIVATE CHAOS_NODE="$<TARGET_FILE:chaos_node>")
add_dependencies(test_bus_chaos chaos_node)
