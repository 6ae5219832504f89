# The bus object, its peer connections, binding and publishing, against raw
# test peers and between buses in one process (public interface).
zarn_test(test_bus_core_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_peer_test.cpp LIBS zarn TIMEOUT 120)
zarn_test(test_bus_core_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_bus_test.cpp LIBS zarn TIMEOUT 120)
zarn_test(test_bus_core_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_sync_test.cpp LIBS zarn TIMEOUT 60)
zarn_test(test_bus_core_slow SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_slow_test.cpp LIBS zarn TIMEOUT 180)
zarn_test(test_bus_core_stress SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_stress_test.cpp LIBS zarn TIMEOUT 180)
zarn_test(test_bus_core_limits SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_limits_test.cpp LIBS zarn TIMEOUT 120)
