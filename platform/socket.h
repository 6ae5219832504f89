// The socket facility of the library, in the shape of Windows sockets.
//
// The socket layer (net/) is written against the Winsock names: SOCKET,
// INVALID_SOCKET, SOCKET_ERROR, closesocket, ioctlsocket with FIONREAD, the
// WSA* error codes with Winsock's numbers, WSAGetLastError/WSASetLastError
// and WSAStartup/WSACleanup. On Windows they come from winsock2.h; elsewhere
// this header supplies them over the BSD socket interface, so that the
// socket calls common to both (socket, bind, listen, accept, connect, recv,
// send, recvfrom, sendto, shutdown, setsockopt, getsockopt, getsockname,
// getpeername, inet_addr, inet_ntoa, htons, ...) are used unchanged. Length
// arguments passed by address are socklen_t on both (ws2tcpip.h defines it
// as int); buffers are passed as char pointers, which both accept.
//
// Besides the Winsock names, namespace zarn_platform offers what the layer
// needs and Winsock spells differently per platform: a thread-safe host
// lookup, a send time-out, and a wait on one socket that Close can end.
#pragma once

#include <cstdint>

#include "platform/thread.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// Winsock's error numbers. WSAGetLastError reports the thread's last error
// in these numbers whatever the platform.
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

#define MAKEWORD(low, high)                                          \
  (static_cast<unsigned short>((static_cast<unsigned>(low) & 0xff) | \
                               ((static_cast<unsigned>(high) & 0xff) << 8)))

// WSADATA: what WSAStartup reports; only the version fields are filled.
struct WSADATA {
  unsigned short wVersion;
  unsigned short wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};
typedef WSADATA* LPWSADATA;

// WSAStartup: starts the socket facility for the process (counted; each
// successful call needs one WSACleanup). Returns 0, or WSAVERNOTSUPPORTED
// when a version below 1.1 is asked. Any thread.
int WSAStartup(unsigned short versionRequested, LPWSADATA data);
// WSACleanup: ends one WSAStartup. Returns 0, or SOCKET_ERROR with
// WSANOTINITIALISED when there was none.
int WSACleanup();

// WSAGetLastError: the calling thread's last socket error, in Winsock's
// numbers (0 when none).
int WSAGetLastError();
// WSASetLastError: sets the calling thread's last socket error; a later
// WSAGetLastError returns the same number, whatever it is.
void WSASetLastError(int error);

// closesocket: gives the descriptor back. 0 or SOCKET_ERROR.
int closesocket(SOCKET s);
// ioctlsocket: FIONBIO (argument non-zero: non-blocking) and FIONREAD
// (bytes waiting, or the size of the next datagram). 0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long command, unsigned long* argument);
#endif

namespace zarn_platform {

// Winsock's "too many posts" error, set when a semaphore release would pass
// the semaphore's maximum (see platform/semaphore.h).
constexpr int kErrorTooManyPosts = 298;

// LookupHostAddress: resolves a host name to its first IPv4 address, in
// network order, the way gethostbyname's first list entry would; safe to
// call from several threads at once. False when the name is unknown (the
// last socket error is then WSAHOST_NOT_FOUND).
bool LookupHostAddress(const char* host, std::uint32_t* addressNetworkOrder);

// SetSendTimeout: bounds every later blocking send on s to timeoutMs (0:
// no bound). 0 or SOCKET_ERROR.
int SetSendTimeout(SOCKET s, unsigned timeoutMs);

// PendingSocketError: the socket's pending error (SO_ERROR), in Winsock's
// numbers; 0 when there is none or it cannot be read.
int PendingSocketError(SOCKET s);

// ReceiveNoWait: receives at most length bytes (one datagram) without ever
// blocking, even on a blocking socket: the recv result, or SOCKET_ERROR
// with WSAEWOULDBLOCK when nothing waits.
int ReceiveNoWait(SOCKET s, char* buffer, int length);

// SendNoWaitFlag: the send flag that makes one send on a blocking socket
// return at once with what fits (SOCKET_ERROR with WSAEWOULDBLOCK when
// nothing does) instead of waiting for room, also when other threads send
// on the same socket meanwhile. 0 where the platform has none: callers
// that must not wait then leave the send to a thread that may.
int SendNoWaitFlag();

// SocketWakeup: a signal that ends every present and future SelectOne given
// it, once set. The socket layer watches one beside each socket, so that a
// close made on one thread ends a wait on another thread even where closing
// or shutting down a socket does not end a select() on it. Created unset;
// owned by whoever created it.
struct SocketWakeup;
// CreateSocketWakeup: a new unset signal, or null (last socket error set).
SocketWakeup* CreateSocketWakeup();
// SetSocketWakeup: sets the signal for good. Any thread; null is ignored.
void SetSocketWakeup(SocketWakeup* wakeup);
// NudgeSocketWakeup: ends the present SelectOne given this signal, or the
// next one when none waits, once (SelectOne then returns 0), without
// setting it for good: the waiter looks at its state again and waits anew.
// Any thread; null is ignored.
void NudgeSocketWakeup(SocketWakeup* wakeup);
// DestroySocketWakeup: gives the signal back; no wait may still use it.
void DestroySocketWakeup(SocketWakeup* wakeup);

// SocketReadiness: what a SelectOne asks for (in) and what it found (out).
struct SocketReadiness {
  bool read = false;
  bool write = false;
  bool except = false;
};

// SelectOne: select() on one socket, for at most timeoutMs (kInfinite: no
// bound): the read, write and exception sets hold s as `sets` asks. Returns
// the number of sets in which s is ready (sets then tells which), 0 when the
// wake-up (set or nudged) or the time-out ended the wait (sets all false),
// or SOCKET_ERROR with the last socket error set
// (WSAENOTSOCK when s is no open descriptor). Readiness is reported as
// Winsock's select reports it: readable also at end of stream, on an error
// or with a connection waiting; writable also once the socket is shut down
// or has failed; exception on out-of-band data.
int SelectOne(SOCKET s, SocketReadiness& sets, SocketWakeup* wakeup,
              unsigned timeoutMs = kInfinite);

}  // namespace zarn_platform
