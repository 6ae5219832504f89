# vantro's Win32 desktop and dialog, in-process under the real window
# manager (the dialog and its icon come from the resource script), and the
# probe the end-to-end test reads other programs' windows with.
zarn_test(test_windows_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
          ${PROJECT_SOURCE_DIR}/client/win/Win32Desktop.cpp
          ${PROJECT_SOURCE_DIR}/client/win/Win32MainWindow.cpp
          ${PROJECT_SOURCE_DIR}/client/win/vantro.rc
  LIBS vantro_client user32)
add_executable(win_probe ${CMAKE_CURRENT_LIST_DIR}/win_probe.cpp)
# It types into the focused window: nothing else may run beside it.
set_tests_properties(test_windows_client PROPERTIES RUN_SERIAL TRUE)
