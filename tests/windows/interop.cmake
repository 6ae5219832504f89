# The Windows build of the interoperation peer (its Linux build comes from
# tests/windows/host); test_e2e_interop runs the pair.
add_executable(interop_peer ${CMAKE_CURRENT_LIST_DIR}/interop_peer.cpp)
target_link_libraries(interop_peer PRIVATE zarn)
