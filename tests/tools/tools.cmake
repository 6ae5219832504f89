# The zarn tool: its pure logic, the program end to end as processes, and
# the installed tree consumed by outside programs.
zarn_test(test_tools_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_text_test.cpp LIBS zarn_tooltext)

if(TARGET zarn_cli)
  # POSIX signals, pseudo-terminals, bash and python around the tool.
  zarn_test(test_tools_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_process_test.cpp
            TIMEOUT 120 LINUX_ONLY)
  target_compile_definitions(test_tools_process PRIVATE ZARN_TOOL_PATH="$<TARGET_FILE:zarn_cli>"
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZARN_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_tools_process zarn_cli)
endif()

# Installs into a temporary prefix and builds two outside programs against
# it, one through pkg-config and one through find_package, with the
# compilers and sanitizer flags of this build. Linux only: the programs
# run on the build machine, and the second form is a Debian package
# (the Windows installed tree: test_e2e_include_orders).
if(TARGET zarn_cli AND NOT WIN32)
  list(JOIN ZARN_SANITIZE_COMPILE_OPTIONS " " _sanitize_flags)
  add_test(NAME test_tools_install
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
      ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumers
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${_sanitize_flags}")
  # The same with the Debian package cpack makes, unpacked into a scratch
  # root. Both read the build tree's install rules; one at a time.
  add_test(NAME test_tools_deb
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
      ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumers
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${_sanitize_flags}" deb)
  set_tests_properties(test_tools_install test_tools_deb PROPERTIES TIMEOUT 300
    LABELS "public;install;linux"
    RESOURCE_LOCK zarn_install_rules)
endif()

# The main job's demo, run against this build: a message published with
# `zarn send` is typed by vantro into a window on a private Xvfb display
# (X11: not in the Windows build, which has the tool but no demo window).
if(TARGET zarn_cli AND TARGET zarn_demo_target)
  add_test(NAME test_tools_demo COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/demo.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(test_tools_demo PROPERTIES TIMEOUT 120 LABELS "public;demo;linux"
    ENVIRONMENT "DISPLAY=")
endif()
