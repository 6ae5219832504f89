# vantro: the portable logic in vantro_client, the windowing system's desktop
# and main window beside it, and the program linking the shared library.
set(_vantro_dir ${CMAKE_CURRENT_LIST_DIR})

set(_vantro_sources
  ${_vantro_dir}/DesktopHelpers.cpp
  ${_vantro_dir}/KeyHandler.cpp
  ${_vantro_dir}/RecordingDesktop.cpp
  ${_vantro_dir}/VantroClient.cpp
  ${_vantro_dir}/VantroOptions.cpp
  ${_vantro_dir}/VantroProgram.cpp
  ${_vantro_dir}/VantroStatus.cpp)
add_library(vantro_client STATIC ${_vantro_sources})
target_include_directories(vantro_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vantro_client PUBLIC zarn Threads::Threads)

if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xtst)
    message(FATAL_ERROR "vantro needs the XTest library (Debian: libxtst-dev)")
  endif()
  # xkbcommon only for its tables between keysyms and Unicode characters.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VANTRO_XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  add_library(vantro_x11 STATIC
    ${_vantro_dir}/x11/X11Desktop.cpp
    ${_vantro_dir}/x11/X11MainWindow.cpp)
  target_link_libraries(vantro_x11 PUBLIC vantro_client X11::X11 X11::Xtst
                        PkgConfig::VANTRO_XKBCOMMON)
  add_executable(vantro ${_vantro_dir}/x11/main.cpp)
  target_link_libraries(vantro PRIVATE vantro_x11)
endif()

# On Windows the Win32 desktop is a library of its own (its tests use it);
# the other client/win/*.cpp (the dialog and WinMain) and the resource
# script make the program.
if(WIN32)
  add_library(vantro_win32 STATIC ${_vantro_dir}/win/Win32Desktop.cpp)
  target_link_libraries(vantro_win32 PUBLIC vantro_client user32)
  file(GLOB _vantro_win_sources CONFIGURE_DEPENDS ${_vantro_dir}/win/*.cpp)
  list(REMOVE_ITEM _vantro_win_sources ${_vantro_dir}/win/Win32Desktop.cpp)
  add_executable(vantro WIN32 ${_vantro_win_sources} ${_vantro_dir}/win/vantro.rc)
  target_link_libraries(vantro PRIVATE vantro_win32 user32 ole32)
endif()
