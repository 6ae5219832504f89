# The zarn tool's console on Windows: its control handler, and zarn.exe
# ending in order on a Ctrl+C its console sends (the Linux side of this is
# test_tools_process, with signals).
if(TARGET zarn_cli)
  zarn_test(test_windows_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
            ${PROJECT_SOURCE_DIR}/platform/console/win.cpp TIMEOUT 120)
  target_compile_definitions(test_windows_console PRIVATE ZARN_TOOL_PATH="$<TARGET_FILE:zarn_cli>")
  add_dependencies(test_windows_console zarn_cli)
endif()
