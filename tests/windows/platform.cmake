# Windows-only checks of the platform layer (the portable tests of
# tests/platform run on Windows as well).
zarn_test(test_windows_debug_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_output_test.cpp
          LIBS zarn_platform)
zarn_test(test_windows_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
          LIBS zarn_platform)
zarn_test(test_windows_sockets SOURCES ${CMAKE_CURRENT_LIST_DIR}/sockets_test.cpp
          LIBS zarn_platform)
zarn_test(test_windows_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
          LIBS zarn_platform)
