# Unit tests of the pattern engine (internal classes: link the layer).
zarn_test(test_regexp_compile SOURCES ${CMAKE_CURRENT_LIST_DIR}/compile_test.cpp LIBS zarn_regexp)
zarn_test(test_regexp_match SOURCES ${CMAKE_CURRENT_LIST_DIR}/match_test.cpp LIBS zarn_regexp)
zarn_test(test_regexp_bounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp LIBS zarn_regexp
          TIMEOUT 120)
# Generated patterns checked against PCRE2, when its development files are
# installed (scripts/deps.sh lists them); the Windows build has no PCRE2.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ZARN_TEST_PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
endif()
if(TARGET PkgConfig::ZARN_TEST_PCRE2)
  zarn_test(test_regexp_differential SOURCES ${CMAKE_CURRENT_LIST_DIR}/differential_test.cpp
            LIBS zarn_regexp PkgConfig::ZARN_TEST_PCRE2 TIMEOUT 120
            LINUX_ONLY)
endif()
zarn_test(test_regexp_reference SOURCES ${CMAKE_CURRENT_LIST_DIR}/reference_test.cpp
          LIBS zarn_regexp TIMEOUT 120)
zarn_test(test_regexp_shared SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_match_test.cpp
          LIBS zarn_regexp)
zarn_test(test_regexp_depth SOURCES ${CMAKE_CURRENT_LIST_DIR}/depth_test.cpp LIBS zarn_regexp
          TIMEOUT 120)
zarn_test(test_regexp_allocation SOURCES ${CMAKE_CURRENT_LIST_DIR}/allocation_test.cpp
          LIBS zarn_regexp)
zarn_test(test_regexp_shortcut SOURCES ${CMAKE_CURRENT_LIST_DIR}/shortcut_test.cpp
          LIBS zarn_regexp TIMEOUT 120)
zarn_test(test_regexp_prefilter SOURCES ${CMAKE_CURRENT_LIST_DIR}/prefilter_test.cpp
          LIBS zarn_regexp)
zarn_test(test_regexp_walk_skip SOURCES ${CMAKE_CURRENT_LIST_DIR}/walk_skip_test.cpp
          LIBS zarn_regexp TIMEOUT 120)
