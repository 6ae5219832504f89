// The socket types and numbers that the exported socket classes show:
// SOCKET, INVALID_SOCKET, SOCKET_ERROR, SD_RECEIVE/SD_SEND/SD_BOTH, the
// system's socket address types, and Winsock's error numbers (WSAEINVAL,
// WSAETIMEDOUT...), in which CThreadedSocket::GetLastError and the hooks'
// errorCode report errors on every platform. On Windows they come from
// winsock2.h (through platform/win32_headers.h); elsewhere from here, over
// the BSD socket headers. The Winsock functions themselves (WSAStartup,
// closesocket...) are the library's own business: platform/socket.h.
#pragma once

#if defined(_WIN32)
#include "platform/win32_headers.h"
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// Winsock's error numbers: the library reports every socket error in these
// numbers, whatever the platform.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001

#endif

namespace zarn_platform {

// Winsock's "too many posts" error, set when a semaphore release would pass
// the semaphore's maximum (see platform/semaphore.h).
constexpr int kErrorTooManyPosts = 298;

// SocketWakeup: see platform/socket.h.
struct SocketWakeup;

}  // namespace zarn_platform
