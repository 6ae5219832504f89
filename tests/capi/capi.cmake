# The C interface: in one process through the C functions, and a program
# compiled as C that links the shared library and uses nothing else.
zarn_test(test_capi SOURCES ${CMAKE_CURRENT_LIST_DIR}/capi_test.cpp LIBS zarn ${CMAKE_DL_LIBS})

add_executable(capi_peer ${CMAKE_CURRENT_LIST_DIR}/capi_peer.c)
set_target_properties(capi_peer PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(capi_peer PRIVATE zarn)
zarn_test(test_capi_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/capi_program_test.cpp LIBS zarn)
target_compile_definitions(test_capi_program PRIVATE CAPI_PEER="$<TARGET_FILE:capi_peer>")
add_dependencies(test_capi_program capi_peer)
target_compile_definitions(test_capi PRIVATE ZARN_VERSION="${PROJECT_VERSION}")
