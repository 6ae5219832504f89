# Cross-compiles Zarn for 64-bit Windows with Debian's mingw-w64 (the
# posix-threads flavour, which C++17's std::thread and std::mutex need).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# ZARN_WIN_PREFIX_PATH: extra prefixes (semicolon list) holding libraries
# built for Windows, such as GoogleTest; they are searched instead of the
# Linux system's.
# ZARN_WINE: the Wine loader; when found, ctest runs the test programs
# through it (scripts/test-windows.sh sets WINEPREFIX for it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zarn_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zarn_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zarn_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_zarn_triplet}-windres)
set(CMAKE_AR ${_zarn_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_zarn_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# Pass the prefixes on to try_compile projects, which re-read this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARN_WIN_PREFIX_PATH ZARN_WINE)

# The GCC, C++ and winpthread run-time libraries go inside each binary, so
# that zarn.dll and the programs need no DLL but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${_zarn_triplet} ${ZARN_WIN_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT ZARN_WINE)
  find_program(ZARN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(ZARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARN_WINE})
endif()
