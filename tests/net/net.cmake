zarn_test(test_net_threaded SOURCES ${CMAKE_CURRENT_LIST_DIR}/threaded_socket_test.cpp
          LIBS zarn_net TIMEOUT 120)
zarn_test(test_net_buffered SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffered_socket_test.cpp
          LIBS zarn_net TIMEOUT 180)
zarn_test(test_net_threaded_ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/threaded_socket_ops_test.cpp
          LIBS zarn_net TIMEOUT 120)
zarn_test(test_net_send_budget SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_budget_test.cpp
          LIBS zarn_net TIMEOUT 60)
zarn_test(test_net_line_send_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_send_queue_test.cpp
          LIBS zarn_net TIMEOUT 60)
