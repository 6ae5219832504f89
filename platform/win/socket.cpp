#include "platform/socket.h"

#include <atomic>
#include <cstring>

namespace zarn_platform {

int AllowRebind(SOCKET) {
  // Windows binds over lingering connections already, and its
  // SO_REUSEADDR would let a second socket take a port in use.
  return 0;
}

int SetSendTimeout(SOCKET s, unsigned timeoutMs) {
  DWORD ms = timeoutMs;  // Winsock takes milliseconds as a DWORD
  return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

int PendingSocketError(SOCKET s) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return 0;
  return error;  // already in Winsock's numbers
}

// Winsock has no per-call flag for it, and switching the socket to
// non-blocking would make the writer thread's own sends fail instead of
// wait.
int SendNoWaitFlag() { return 0; }

int ShutdownBoth(SOCKET s) {
  int r = shutdown(s, SD_BOTH);
  // A blocking send waits inside the system for room the peer never makes;
  // shutting down does not end it there.
  CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
  return r;
}

int ReceiveDatagram(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    socklen_t* fromLength) {
  int n = recvfrom(s, buffer, length, flags, from, fromLength);
  // The buffer holds the datagram's beginning, and from its sender.
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) {
    WSASetLastError(0);
    return length;
  }
  return n;
}

int ReceiveNoWait(SOCKET s, char* buffer, int length) {
  // Winsock has no per-call "don't wait" flag, and switching the socket to
  // non-blocking would affect the other thread's sends on it. Only the
  // reader thread receives, so what select() finds waiting is still there.
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  timeval now = {0, 0};
  int n = select(0, &readSet, nullptr, nullptr, &now);
  if (n == SOCKET_ERROR) return SOCKET_ERROR;
  if (n == 0) {
    WSASetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
  }
  return recv(s, buffer, length, 0);
}

// select() watches sockets only, and making a socket signal an event object
// (WSAEventSelect) would make it non-blocking. So the signal is a datagram
// socket on loopback that sends itself one byte when set: it stays readable
// from then on, and a select() that also watches it ends. A nudge sends a
// byte too, which the wait it ends takes back (the signal's own socket is
// non-blocking, so that taking back never waits).
struct SocketWakeup {
  SOCKET socket;
  sockaddr_in self;
  std::atomic<bool> set{false};
};

SocketWakeup* CreateSocketWakeup() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in self;
  std::memset(&self, 0, sizeof self);
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = 0;
  int length = sizeof self;
  if (bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return nullptr;
  }
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  auto* wakeup = new SocketWakeup;
  wakeup->socket = s;
  wakeup->self = self;
  return wakeup;
}

namespace {

// Sends the wake-up datagram; the caller's last error stays what it was.
void SendWakeup(SocketWakeup* wakeup) {
  int saved = WSAGetLastError();
  const char one = 1;
  sendto(wakeup->socket, &one, 1, 0, reinterpret_cast<const sockaddr*>(&wakeup->self),
         sizeof wakeup->self);
  WSASetLastError(saved);
}

}  // namespace

void SetSocketWakeup(SocketWakeup* wakeup) {
  if (wakeup && !wakeup->set.exchange(true)) SendWakeup(wakeup);
}

void NudgeSocketWakeup(SocketWakeup* wakeup) {
  if (wakeup) SendWakeup(wakeup);
}

void DestroySocketWakeup(SocketWakeup* wakeup) {
  if (!wakeup) return;
  closesocket(wakeup->socket);
  delete wakeup;
}

int SelectOne(SOCKET s, SocketReadiness& sets, SocketWakeup* wakeup, unsigned timeoutMs) {
  const bool askedRead = sets.read, askedWrite = sets.write, askedExcept = sets.except;
  sets = SocketReadiness();
  if (wakeup && wakeup->set.load()) return 0;
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if (askedRead) FD_SET(s, &readSet);
  if (askedWrite) FD_SET(s, &writeSet);
  if (askedExcept) FD_SET(s, &exceptSet);
  if (wakeup) FD_SET(wakeup->socket, &readSet);
  // The first argument is ignored by Winsock.
  timeval bound;
  bound.tv_sec = static_cast<long>(timeoutMs / 1000);
  bound.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  int n = select(0, &readSet, &writeSet, &exceptSet, timeoutMs == kInfinite ? nullptr : &bound);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEINTR && error != WSA_OPERATION_ABORTED) return SOCKET_ERROR;
    // ShutdownBoth cancelled the wait along with the socket's blocked
    // calls: the socket is shut down, which POSIX reports as readable (end
    // of stream) and writable.
    sets.read = askedRead;
    sets.write = askedWrite;
    WSASetLastError(0);
    return int(sets.read) + int(sets.write);
  }
  if (n == 0) return 0;  // timed out
  if (wakeup && FD_ISSET(wakeup->socket, &readSet)) {
    // Closing or nudged: a nudge's byte is taken back, so that the next
    // wait waits; the byte of a set signal stays.
    if (!wakeup->set.load()) {
      char bytes[16];
      int saved = WSAGetLastError();
      while (recv(wakeup->socket, bytes, sizeof bytes, 0) > 0) {
      }
      WSASetLastError(saved);
      if (wakeup->set.load()) {
        const char one = 1;
        sendto(wakeup->socket, &one, 1, 0, reinterpret_cast<const sockaddr*>(&wakeup->self),
               sizeof wakeup->self);
      }
    }
    return 0;
  }
  sets.read = askedRead && FD_ISSET(s, &readSet);
  sets.write = askedWrite && FD_ISSET(s, &writeSet);
  sets.except = askedExcept && FD_ISSET(s, &exceptSet);
  return int(sets.read) + int(sets.write) + int(sets.except);
}

}  // namespace zarn_platform
