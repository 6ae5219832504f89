# The build's own functions and the format check, each run on a small
# project of its own. They run on the build machine, so the Windows (cross)
# build leaves them to its Linux host: labelled linux.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME test_build_layer_depends
    COMMAND ${CMAKE_COMMAND} -DZARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/layer_depends
      -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER}
      -P ${CMAKE_CURRENT_LIST_DIR}/layer_project/check.cmake)
  add_test(NAME test_build_format_check
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/format_check_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(test_build_layer_depends test_build_format_check
    PROPERTIES TIMEOUT 120 LABELS "build;linux")
endif()
