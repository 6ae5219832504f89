# The Windows end-to-end steps, as tests labelled windows-e2e, each
# runnable alone (scripts/test-windows.sh -R test_e2e_notepad): zarn.dll's
# export table, a Windows bus talking to a Linux one, the C program, the
# zarn tool, vantro.exe typing into Notepad and its help box. They need the
# Linux side (tests/windows/host, built by scripts/test-windows.sh and
# given as ZARN_HOST_BUILD), Wine, and the environment the script makes
# (Wine prefix, X display).
set(ZARN_HOST_BUILD "" CACHE PATH "Linux build of tests/windows/host for the end-to-end tests")
if(ZARN_HOST_BUILD AND ZARN_WINE AND TARGET vantro AND TARGET zarn_cli AND TARGET capi_program)
  set(_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e)
  foreach(step exports interop capi tool notepad help)
    add_test(NAME test_e2e_${step} COMMAND bash ${_e2e}/${step}.sh)
    set_tests_properties(test_e2e_${step} PROPERTIES LABELS windows-e2e TIMEOUT 180
      ENVIRONMENT "ZARN_WINE=${ZARN_WINE};ZARN_WIN_BIN=${PROJECT_BINARY_DIR}/bin;ZARN_HOST=${ZARN_HOST_BUILD};ZARN_SOURCE=${PROJECT_SOURCE_DIR}")
  endforeach()
  # Every order of the public headers compiles warning-free with mingw-w64.
  add_test(NAME test_e2e_include_orders
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/capi/mingw_include_orders.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(test_e2e_include_orders PROPERTIES LABELS windows-e2e TIMEOUT 300)
  # They type into the focused window and read other programs' windows:
  # nothing else may run beside them.
  set_tests_properties(test_e2e_notepad test_e2e_help PROPERTIES RUN_SERIAL TRUE)
endif()
