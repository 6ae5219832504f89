# The test helpers' count of the process's descriptors, on which the tests
# that nothing is left behind rest.
zarn_test(test_support_process_counts SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_counts_test.cpp
          LIBS zarn_platform)
