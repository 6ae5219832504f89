zarn_test(test_net_threaded SOURCES ${CMAKE_CURRENT_LIST_DIR}/threaded_socket_test.cpp
          LIBS zarn_net TIMEOUT 120)
zarn_test(test_net_buffered SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffered_socket_test.cpp
          LIBS zarn_net TIMEOUT 180)
