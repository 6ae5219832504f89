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

# The extended C interface: a C program built against the installed header
# layout alone (staged in the build tree), beside the system's headers that
# declare BOOL (X11's on Linux, <windows.h> on Windows), driven end to end
# by a C++ bus and a raw socket.
add_executable(bus_peer ${CMAKE_CURRENT_LIST_DIR}/bus_peer.c)
set_target_properties(bus_peer PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(bus_peer BEFORE PRIVATE ${PROJECT_BINARY_DIR}/install-headers)
if(NOT WIN32)
  find_path(ZARN_X11_INCLUDE X11/Xmd.h REQUIRED)
  target_include_directories(bus_peer PRIVATE ${ZARN_X11_INCLUDE})
endif()
target_link_libraries(bus_peer PRIVATE zarn)
zarn_test(test_capi_bus_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_program_test.cpp LIBS zarn)
target_compile_definitions(test_capi_bus_program PRIVATE BUS_PEER="$<TARGET_FILE:bus_peer>")
add_dependencies(test_capi_bus_program bus_peer)

# Outside programs against an installed prefix: include collisions, X11's
# headers, the Windows names, every declared function linked, the C++
# synchronous example and bus_peer through pkg-config.
# Linux only: it reads libzarn.so's dynamic symbols and runs the host's
# compilers, pkg-config, clang and `zarn send`; the Windows build's
# installed tree is checked by test_e2e_include_orders (every header order
# with mingw-w64, zarn.dll's exports), and bus_peer above is built against
# the installed layout there too.
if(NOT WIN32 AND TARGET zarn_cli)
  set(_capi_sanitize_flags "")
  if(ZARN_SANITIZE STREQUAL "address")
    set(_capi_sanitize_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
  elseif(ZARN_SANITIZE STREQUAL "thread")
    set(_capi_sanitize_flags "-fsanitize=thread")
  endif()
  add_test(NAME test_capi_consumers
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/consumer_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${_capi_sanitize_flags}"
      $<TARGET_FILE:test_capi_bus_program>)
  set_tests_properties(test_capi_consumers PROPERTIES TIMEOUT 300 LABELS "install;linux"
    RESOURCE_LOCK zarn_install_rules)
endif()

# Thread claims of both interfaces, and the extended C interface in one
# process.
zarn_test(test_capi_bus_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_threads_test.cpp LIBS zarn)

# The C functions of who may connect (allowed networks, server ports), in a
# process of their own: they reopen the C bus's server.
zarn_test(test_capi_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/capi_access_test.cpp LIBS zarn)
