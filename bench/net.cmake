# bench_net_cycles: open and close connected pairs of line sockets and
# report the process's threads and descriptors before and after, the time
# per cycle, the processor time of an idle pair and line throughput.
add_executable(bench_net_cycles ${CMAKE_CURRENT_LIST_DIR}/net_cycles.cpp)
target_link_libraries(bench_net_cycles PRIVATE zarn_net zarn_test_support)
# bench_net_send: the send side with the direct gap and without it, side
# by side: burst and fan-out throughput, round trip, sends per line.
add_executable(bench_net_send ${CMAKE_CURRENT_LIST_DIR}/net_send.cpp)
target_link_libraries(bench_net_send PRIVATE zarn_net)
