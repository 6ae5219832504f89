// Test helpers: plain sockets written directly against the system, so that
// the library under test never checks itself, and test domains of a port
// of their own. The system's socket headers come in through here; what the
// two systems spell differently (closing, errors, waiting, non-blocking
// mode) is a function of this file, implemented in posix/sockets.cpp and
// win/sockets.cpp.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>

namespace zarn_test {

#if defined(_WIN32)
typedef SOCKET RawSocket;
#else
typedef int RawSocket;
#endif
// kNoSocket: what socket() and accept() return on failure.
const RawSocket kNoSocket = static_cast<RawSocket>(~static_cast<RawSocket>(0));
#if !defined(_WIN32)
// MSG_NOSIGNAL exists on Linux only; Windows never raises a signal.
const int kNoSignal = MSG_NOSIGNAL;
#else
const int kNoSignal = 0;
#endif

// kSystemWinsock: the Winsock names of platform/socket.h are the system's
// own (Windows), not the library's emulation of them; the tests of that
// emulation check only what the system's share with it.
extern const bool kSystemWinsock;

// CloseSocket: closes s; a kNoSocket is ignored.
void CloseSocket(RawSocket s);
// SetNonBlocking: puts s in (or out of) non-blocking mode; false on error.
bool SetNonBlocking(RawSocket s, bool on);
// LastSocketErrorWouldBlock: the last socket call failed because it would
// have had to wait (EAGAIN / EINPROGRESS, WSAEWOULDBLOCK).
bool LastSocketErrorWouldBlock();
// WaitReadable, WaitWritable: true once s is readable (data, end of stream,
// error, a connection to accept) / writable within timeoutMs (0: only look).
bool WaitReadable(RawSocket s, int timeoutMs);
bool WaitWritable(RawSocket s, int timeoutMs);
// SocketOpen: s is an open socket of the process.
bool SocketOpen(RawSocket s);
// IsBlocking: s is in blocking mode. Windows cannot be asked, so there it
// is seen by a receive that waits 1 ms (blocking) or fails at once (not):
// only meaningful while nothing waits to be read on s.
bool IsBlocking(RawSocket s);
// NotASocket: an open descriptor (Windows: handle) of the process that is
// no socket, for the socket calls' refusals. Closed by its destructor.
class NotASocket {
 public:
  NotASocket();
  ~NotASocket();
  NotASocket(const NotASocket&) = delete;
  NotASocket& operator=(const NotASocket&) = delete;
  RawSocket Value() const { return m_value; }

 private:
  RawSocket m_value;
  RawSocket m_other;  // the pipe's other end where there is one
};
// SetIntOption: setsockopt with an int value at SOL_SOCKET; false on error.
bool SetIntOption(RawSocket s, int name, int value);

// Address: dotted (e.g. "127.0.0.1") and port as an IPv4 socket address.
sockaddr_in Address(const char* dotted, unsigned port);
// LocalPort: the port s is bound to, or 0 when it is bound to none.
unsigned LocalPort(RawSocket s);
// SendAll: sends all of bytes on a stream socket; false when the peer is
// gone or the socket failed.
bool SendAll(RawSocket s, const std::string& bytes);

// FreeUdpPort: a UDP port that was free on every address a moment ago
// (bound to port 0, then released); 0 when none could be had.
unsigned FreeUdpPort();

// LoopbackDomain: the bus domain of the loopback broadcast address at port.
inline std::string LoopbackDomain(unsigned port) {
  return "127.255.255.255:" + std::to_string(port);
}

// TestDomain: a bus domain of the test's own on loopback.
inline std::string TestDomain() { return LoopbackDomain(FreeUdpPort()); }

}  // namespace zarn_test
