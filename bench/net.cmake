# bench_net_cycles: open and close connected pairs of line sockets and
# report the process's threads and descriptors before and after, the time
# per cycle, the processor time of an idle pair and line throughput.
add_executable(bench_net_cycles ${CMAKE_CURRENT_LIST_DIR}/net_cycles.cpp)
target_link_libraries(bench_net_cycles PRIVATE zarn_net)
