# cmake -DZARN_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P check.cmake
# Configures the two-layer project three ways: with the right DEPENDS it
# must configure; with a misspelt one, or with the dependency declared
# after its user, the configure must stop and name the bad dependency.
set(project ${CMAKE_CURRENT_LIST_DIR})
set(failures 0)

# configure(NAME EXPECT(ok|fail) MESSAGE-OR-EMPTY ARGS...)
function(configure name expect message)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${project} -B ${dir} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DZARN_SOURCE_DIR=${ZARN_SOURCE_DIR} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(bad "")
  if(expect STREQUAL "ok" AND NOT result EQUAL 0)
    set(bad "the configure failed")
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    set(bad "the configure succeeded")
  elseif(message AND NOT err MATCHES "${message}")
    set(bad "the error does not say '${message}'")
  endif()
  if(bad)
    message("FAILED ${name}: ${bad}\n${out}${err}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  else()
    message("ok ${name}")
  endif()
endfunction()

configure(right ok "" -DTOP_DEPENDS=check_base)
configure(misspelt fail "DEPENDS check_bsae is not a layer declared before it"
  -DTOP_DEPENDS=check_bsae)
configure(reordered fail "DEPENDS check_base is not a layer declared before it"
  -DTOP_DEPENDS=check_base -DTOP_FIRST=ON)
if(failures)
  message(FATAL_ERROR "${failures} zarn_layer check(s) failed")
endif()
