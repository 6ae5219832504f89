# The line codec is built into its test directly, so that the test does not
# wait for the rest of the bus layer.
zarn_test(test_bus_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp ${PROJECT_SOURCE_DIR}/bus/Protocol.cpp
  LIBS zarn_platform)
