# Publishing against many patterns: the match path with and without the
# prefilter, one text on many peers, and a subscriber bus with P patterns
# against libzmq PUB/SUB with P prefix subscriptions.
# Run: build/bench/patterns_bench [rounds] [messages-per-round]
if(TARGET PkgConfig::ZARN_ZMQ AND TARGET zarn_bus AND NOT WIN32)
  add_executable(patterns_bench ${CMAKE_CURRENT_LIST_DIR}/patterns_bench.cpp)
  target_link_libraries(patterns_bench PRIVATE zarn_bus PkgConfig::ZARN_ZMQ Threads::Threads)
endif()

# A fixed publish workload for a profiler (public interface only).
# Run: build/bench/patterns_profile anchored|unanchored P messages
if(TARGET zarn AND NOT WIN32)
  add_executable(patterns_profile ${CMAKE_CURRENT_LIST_DIR}/patterns_profile.cpp)
  target_link_libraries(patterns_profile PRIVATE zarn Threads::Threads)
endif()
