# A C program of the exported C functions, linked against zarn.dll;
# scripts/test-windows.sh runs it against the zarn tool on Linux.
if(TARGET zarn_capi)
  add_executable(capi_program ${CMAKE_CURRENT_LIST_DIR}/capi_program.c)
  target_link_libraries(capi_program PRIVATE zarn)
endif()
