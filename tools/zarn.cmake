# The zarn command-line tool. Its text and command-line logic is a small
# library of its own (zarn_tooltext, no bus) so the tests check it directly;
# the program links the shared library like any application.
add_library(zarn_tooltext STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ToolText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellCommand.cpp)
target_include_directories(zarn_tooltext PUBLIC ${PROJECT_SOURCE_DIR})
# `zarn --version` tells the one project version.
target_compile_definitions(zarn_tooltext PRIVATE ZARN_VERSION="${PROJECT_VERSION}")

# The program's console (stop requests, standard input) is
# platform/console.h, whose implementation for this platform it compiles
# itself (it is no part of the library).
add_executable(zarn_cli
  ${CMAKE_CURRENT_LIST_DIR}/zarn_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunListen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunSend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunShell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LineInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatternCheck.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/${ZARN_PLATFORM}.cpp)
set_target_properties(zarn_cli PROPERTIES OUTPUT_NAME zarn)
target_link_libraries(zarn_cli PRIVATE zarn_tooltext zarn)
if(WIN32)
  target_link_libraries(zarn_cli PRIVATE ws2_32)  # getaddrinfo for the domain check
endif()

# Line editing in `zarn shell` on a terminal (Debian: libedit-dev);
# without it the shell reads plain lines.
find_path(ZARN_EDITLINE_INCLUDE_DIR editline/readline.h)
find_library(ZARN_EDIT_LIBRARY edit)
if(ZARN_EDITLINE_INCLUDE_DIR AND ZARN_EDIT_LIBRARY)
  target_compile_definitions(zarn_cli PRIVATE ZARN_HAVE_LIBEDIT)
  target_include_directories(zarn_cli PRIVATE ${ZARN_EDITLINE_INCLUDE_DIR})
  target_link_libraries(zarn_cli PRIVATE ${ZARN_EDIT_LIBRARY})
else()
  message(STATUS "libedit not found (Debian: libedit-dev): zarn shell without line editing")
endif()

# The demo's target window: prints the characters typed into it (X11).
if(NOT WIN32)
  find_package(X11 REQUIRED)
  add_executable(zarn_demo_target ${CMAKE_CURRENT_LIST_DIR}/demo_target.c)
  target_link_libraries(zarn_demo_target PRIVATE X11::X11)
endif()
