# vantro: the portable logic in vantro_client, the windowing system's desktop
# and main window beside it, and the program linking the shared library.
set(_vantro_dir ${CMAKE_CURRENT_LIST_DIR})

set(_vantro_sources
  ${_vantro_dir}/DesktopHelpers.cpp
  ${_vantro_dir}/KeyHandler.cpp
  ${_vantro_dir}/RecordingDesktop.cpp
  ${_vantro_dir}/VantroOptions.cpp)
add_library(vantro_client STATIC ${_vantro_sources})
target_include_directories(vantro_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vantro_client PUBLIC zarn Threads::Threads)

if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xtst)
    message(FATAL_ERROR "vantro needs the XTest library (Debian: libxtst-dev)")
  endif()
  add_library(vantro_x11 STATIC
    ${_vantro_dir}/x11/X11Desktop.cpp
    ${_vantro_dir}/x11/X11MainWindow.cpp)
  target_link_libraries(vantro_x11 PUBLIC vantro_client X11::X11 X11::Xtst)
endif()
