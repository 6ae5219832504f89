# vantro's tests: the portable logic with the recording desktop, and the X11
# pieces and the program under a private Xvfb server.
zarn_test(test_client_key_handler SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_handler_test.cpp
          LIBS vantro_client)
zarn_test(test_client_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
          LIBS vantro_client)
zarn_test(test_client_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
          LIBS vantro_client)
# The X11 pieces and the program they make are built on Linux only.
if(NOT WIN32)
  zarn_test(test_client_x11_desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_desktop_test.cpp
            LIBS vantro_x11 LINUX_ONLY)
  zarn_test(test_client_vantro SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantro_process_test.cpp
            LIBS vantro_x11 LINUX_ONLY)
  target_compile_definitions(test_client_vantro PRIVATE VANTRO_PATH="$<TARGET_FILE:vantro>")
  add_dependencies(test_client_vantro vantro)
endif()
# X11 keyboard layouts (xkb) under Xvfb.
if(TARGET vantro_x11)
  zarn_test(test_client_x11_layouts SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_layout_test.cpp
            LIBS vantro_x11 LINUX_ONLY)
endif()
if(TARGET vantro_win32)
  zarn_test(test_client_win32_desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_desktop_test.cpp
            LIBS vantro_win32)
endif()
