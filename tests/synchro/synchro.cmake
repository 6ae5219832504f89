zarn_test(test_synchro_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/synchro_test.cpp LIBS zarn_synchro)
