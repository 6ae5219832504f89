# A peer's pattern table and the capture check (internal classes), and the
# bounds on what one peer's patterns may cost the bus (public interface).
zarn_test(test_bus_patterns_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/patterns_table_test.cpp LIBS zarn_bus)
# Tables sharing programs in one publish, and the prefilter's outcomes.
zarn_test(test_bus_patterns_shared SOURCES ${CMAKE_CURRENT_LIST_DIR}/patterns_shared_test.cpp LIBS zarn_bus)
zarn_test(test_bus_patterns_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/patterns_bus_test.cpp LIBS zarn TIMEOUT 120)
