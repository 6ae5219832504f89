# A C program of the exported C functions, linked against zarn.dll;
# test_e2e_capi (tests/windows/e2e.cmake) runs it against the zarn tool on Linux.
add_executable(capi_program ${CMAKE_CURRENT_LIST_DIR}/capi_program.c)
target_link_libraries(capi_program PRIVATE zarn)
