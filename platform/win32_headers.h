/* The one place where the library and the programs built against it get
 * the Windows system headers, always in the one order that Windows sockets
 * need: <winsock2.h> (and <ws2tcpip.h>) before <windows.h>, so that
 * <windows.h> does not bring the old <winsock.h> along. Every header of the
 * library that needs a Windows name includes this one instead of a system
 * header, so any order of the library's headers compiles cleanly.
 *
 * A program that includes <windows.h> itself does so after the library's
 * headers, or defines WIN32_LEAN_AND_MEAN before it.
 *
 * Nothing here on other platforms. C as well as C++. */
#ifndef ZARN_PLATFORM_WIN32_HEADERS_H
#define ZARN_PLATFORM_WIN32_HEADERS_H

#if defined(_WIN32)
/* The order is the point of this header. */
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#endif

#endif /* ZARN_PLATFORM_WIN32_HEADERS_H */
