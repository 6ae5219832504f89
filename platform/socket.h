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
//
// Inside the library only: what programs see of it is
// platform/socket_types.h.
#pragma once

#include <cstdint>

#include "platform/socket_types.h"
#include "platform/thread.h"

#if defined(_WIN32)
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>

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

// LookupHostAddress: resolves a host name to its first IPv4 address, in
// network order, the way gethostbyname's first list entry would; safe to
// call from several threads at once. False when the name is unknown (the
// last socket error is then WSAHOST_NOT_FOUND).
bool LookupHostAddress(const char* host, std::uint32_t* addressNetworkOrder);

// SetSendTimeout: bounds every later blocking send on s to timeoutMs (0:
// no bound); a send that runs out of time fails with WSAEWOULDBLOCK here
// (the POSIX emulation) and WSAETIMEDOUT on Windows. 0 or SOCKET_ERROR.
int SetSendTimeout(SOCKET s, unsigned timeoutMs);

// AllowRebind: lets a stream socket about to be bound to a fixed port take
// it while connections of an earlier listener on that port linger after
// their close (TIME_WAIT), and nothing more: a port another socket listens
// on stays refused (WSAEADDRINUSE). 0 or SOCKET_ERROR.
int AllowRebind(SOCKET s);

// PendingSocketError: the socket's pending error (SO_ERROR), in Winsock's
// numbers; 0 when there is none or it cannot be read.
int PendingSocketError(SOCKET s);

// ReceiveNoWait: receives at most length bytes (one datagram) without ever
// blocking, even on a blocking socket: the recv result, or SOCKET_ERROR
// with WSAEWOULDBLOCK when nothing waits.
int ReceiveNoWait(SOCKET s, char* buffer, int length);

// ShutdownBoth: shuts s down both ways and ends every send and receive
// blocked in it on other threads (they fail), which shutdown() alone does
// on POSIX but not on Windows, where a blocked send is cancelled. The
// descriptor stays open. 0 or SOCKET_ERROR.
int ShutdownBoth(SOCKET s);

// ReceiveDatagram: recvfrom on a datagram socket, the same on every
// platform for a datagram longer than length: its first length bytes are
// read and the rest dropped, and length is returned (Windows reports
// WSAEMSGSIZE for it, POSIX just cuts it). Otherwise recvfrom's result;
// from and fromLength may be null.
int ReceiveDatagram(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    socklen_t* fromLength);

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
