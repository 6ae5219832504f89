# zarn_layer(NAME DIR [DEPENDS layer...] [LIBS library...])
# Declares one layer of the library: the .cpp files of DIR (and of
# DIR/${ZARN_PLATFORM} when it exists) become a static archive of PIC
# objects; the shared library `zarn` is made of every layer's objects.
# ZARN_BUILDING makes ZARN_EXPORT mark symbols for export while the library
# is compiled. Every DEPENDS name must be a layer declared before: a typo or
# a reordered add_subdirectory stops the configure instead of leaving a
# dependency out.
set(ZARN_LAYERS "" CACHE INTERNAL "")
function(zarn_layer name dir)
  cmake_parse_arguments(L "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/${ZARN_PLATFORM}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "zarn_layer(${name}): no .cpp files in ${dir}")
  endif()
  foreach(d ${L_DEPENDS})
    if(NOT "${d}_objects" IN_LIST ZARN_LAYERS)
      list(TRANSFORM ZARN_LAYERS REPLACE "_objects$" "" OUTPUT_VARIABLE declared)
      list(JOIN declared " " declared)
      if(NOT declared)
        set(declared "none")
      endif()
      message(FATAL_ERROR "zarn_layer(${name}): DEPENDS ${d} is not a layer declared before it "
                          "(declared so far: ${declared})")
    endif()
  endforeach()
  # The objects are compiled once: the shared library takes them directly,
  # and the static archive (for unit tests) is made of the same objects.
  add_library(${name}_objects OBJECT ${sources})
  target_compile_definitions(${name}_objects PUBLIC ZARN_STATIC_LAYER PRIVATE ZARN_BUILDING)
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_objects PUBLIC ${L_LIBS} Threads::Threads)
  if(WIN32 AND name STREQUAL "zarn_platform")
    target_link_libraries(${name}_objects PUBLIC ws2_32)  # Windows sockets
  endif()
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${name}_objects ${L_DEPENDS})
  set(ZARN_LAYERS ${ZARN_LAYERS} ${name}_objects CACHE INTERNAL "")
endfunction()

# zarn_include_snippets(DIR): includes every DIR/*.cmake, so that each
# group of tests or benchmarks declares its own targets in a file of its own.
macro(zarn_include_snippets dir)
  file(GLOB _snippets CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _snippets)
  foreach(_s ${_snippets})
    include(${_s})
  endforeach()
endmacro()
