# vantro's tests: the portable logic with the recording desktop, and the X11
# pieces and the program under a private Xvfb server.
zarn_test(test_client_key_handler SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_handler_test.cpp
          LIBS vantro_client)
zarn_test(test_client_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
          LIBS vantro_client)
if(TARGET vantro_x11)
  zarn_test(test_client_x11_desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_desktop_test.cpp
            LIBS vantro_x11)
endif()
