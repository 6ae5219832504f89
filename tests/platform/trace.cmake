zarn_test(test_platform_trace SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp LIBS zarn_platform)
