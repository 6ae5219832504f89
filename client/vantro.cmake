# vantro: the portable logic in vantro_client, the windowing system's desktop
# and main window beside it, and the program linking the shared library.
set(_vantro_dir ${CMAKE_CURRENT_LIST_DIR})

set(_vantro_sources
  ${_vantro_dir}/DesktopHelpers.cpp
  ${_vantro_dir}/KeyHandler.cpp
  ${_vantro_dir}/RecordingDesktop.cpp
  ${_vantro_dir}/VantroOptions.cpp)
# The bus client needs the bus's class interface.
if(EXISTS ${PROJECT_SOURCE_DIR}/bus/Zarn.h)
  list(APPEND _vantro_sources
    ${_vantro_dir}/VantroClient.cpp
    ${_vantro_dir}/VantroProgram.cpp)
  set(_vantro_has_bus TRUE)
endif()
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

if(TARGET vantro_x11 AND _vantro_has_bus)
  add_executable(vantro ${_vantro_dir}/x11/main.cpp)
  target_link_libraries(vantro PRIVATE vantro_x11)
endif()

# On Windows every client/win/*.cpp (the Win32 desktop, dialog and WinMain)
# and the resource script make the program.
if(WIN32 AND _vantro_has_bus)
  file(GLOB _vantro_win_sources CONFIGURE_DEPENDS ${_vantro_dir}/win/*.cpp)
  if(_vantro_win_sources)
    set(_vantro_rc "")
    if(EXISTS ${_vantro_dir}/win/vantro.rc)
      set(_vantro_rc ${_vantro_dir}/win/vantro.rc)
    endif()
    add_executable(vantro WIN32 ${_vantro_win_sources} ${_vantro_rc})
    target_link_libraries(vantro PRIVATE vantro_client user32 ole32)
  endif()
endif()
