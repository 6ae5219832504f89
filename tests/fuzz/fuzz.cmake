# Fuzz targets. Each target's corpus (tests/fuzz/corpus/<target>/) is
# replayed by a test of the ordinary suite in every build; with ZARN_FUZZ
# (clang only; scripts/fuzz.sh sets it) each target is also built as a
# libFuzzer program, fuzz_<target>, for runs of any length.
option(ZARN_FUZZ "Build the libFuzzer programs of the fuzz targets (clang)" OFF)
if(ZARN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZARN_FUZZ needs clang's libFuzzer; scripts/fuzz.sh builds with clang-14")
endif()

# zarn_fuzz_target(NAME LIBS...): the target tests/fuzz/NAME_fuzz.cpp.
function(zarn_fuzz_target name)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}_fuzz.cpp)
  set(corpus ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name})
  zarn_test(test_fuzz_${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_test.cpp ${source}
            LIBS ${ARGN} TIMEOUT 120)
  target_compile_definitions(test_fuzz_${name} PRIVATE ZARN_FUZZ_CORPUS="${corpus}")
  if(ZARN_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_${name} PRIVATE ${ARGN} Threads::Threads)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endif()
endfunction()

zarn_fuzz_target(line zarn_bus)
zarn_fuzz_target(peer zarn_bus)
zarn_fuzz_target(announcement zarn_bus)
zarn_fuzz_target(regexp zarn_regexp)
zarn_fuzz_target(captures zarn_bus)
