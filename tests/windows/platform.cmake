# Windows-only checks of the platform layer: the trace lines on the
# debugger's channel (the portable tests of tests/platform run on Windows
# as well, against the system's own threads, sockets and windows).
zarn_test(test_windows_debug_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_output_test.cpp
          LIBS zarn_platform)
