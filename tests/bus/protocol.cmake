zarn_test(test_bus_protocol SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp LIBS zarn_bus)
