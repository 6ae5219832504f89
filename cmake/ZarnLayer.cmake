# zarn_layer(NAME SOURCES... [DEPENDS layer...])
# Declares one layer of the library as a static archive of PIC objects that
# the shared library `zarn` takes whole. ZARN_BUILDING makes ZARN_EXPORT
# mark symbols for export while the library itself is compiled.
set(ZARN_LAYERS "" CACHE INTERNAL "")
function(zarn_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_compile_definitions(${name} PUBLIC ZARN_STATIC_LAYER PRIVATE ZARN_BUILDING)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} Threads::Threads)
  set(ZARN_LAYERS ${ZARN_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
