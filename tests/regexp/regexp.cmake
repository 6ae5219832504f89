# Unit tests of the pattern engine (internal classes: link the layer).
zarn_test(test_regexp_compile SOURCES ${CMAKE_CURRENT_LIST_DIR}/compile_test.cpp LIBS zarn_regexp)
zarn_test(test_regexp_match SOURCES ${CMAKE_CURRENT_LIST_DIR}/match_test.cpp LIBS zarn_regexp)
zarn_test(test_regexp_bounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp LIBS zarn_regexp
          TIMEOUT 120)
