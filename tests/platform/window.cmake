zarn_test(test_platform_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp LIBS zarn_platform)
