zarn_test(test_platform_sockets SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cpp
          LIBS zarn_platform)
zarn_test(test_platform_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_semaphore_test.cpp
          LIBS zarn_platform)
