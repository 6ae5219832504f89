# A peer's pattern table and the capture check (internal classes), and the
# bounds on what one peer's patterns may cost the bus (public interface).
zarn_test(test_bus_patterns_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/patterns_table_test.cpp LIBS zarn_bus)
# The wire tests use the raw POSIX peer of core_support.h: not on Windows.
list(APPEND ZARN_WINDOWS_SKIPPED_TESTS test_bus_patterns_bus)
zarn_test(test_bus_patterns_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/patterns_bus_test.cpp LIBS zarn TIMEOUT 120)
