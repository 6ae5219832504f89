# Pattern engine benchmark: compile and match of typical bus patterns, side
# by side with PCRE2's interpreter and JIT and std::regex when available.
if(TARGET benchmark::benchmark)
  add_executable(bench_regexp ${CMAKE_CURRENT_LIST_DIR}/regexp_bench.cpp)
  target_link_libraries(bench_regexp PRIVATE zarn_regexp benchmark::benchmark)
  # libstdc++'s <regex> trips this warning in sanitizer builds.
  target_compile_options(bench_regexp PRIVATE -Wno-maybe-uninitialized)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZARN_BENCH_PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
  endif()
  if(TARGET PkgConfig::ZARN_BENCH_PCRE2)
    target_link_libraries(bench_regexp PRIVATE PkgConfig::ZARN_BENCH_PCRE2)
    target_compile_definitions(bench_regexp PRIVATE ZARN_BENCH_PCRE2=1)
  endif()
endif()
