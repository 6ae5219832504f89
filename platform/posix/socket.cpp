#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

struct ErrnoPair {
  int err;
  int wsa;
};

// errno values and Winsock's numbers for the same cause. EAGAIN and
// EWOULDBLOCK are one value on Linux; EPIPE is what a send on a socket shut
// down for sending gives, which Winsock reports as WSAESHUTDOWN.
const ErrnoPair kErrors[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {EPIPE, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// A number set through WSASetLastError that has no errno of its own is kept
// in errno above this base, far above any errno value, so that the next
// socket call's errno replaces it as a Winsock error would be replaced.
constexpr int kForeignBase = 1 << 24;

int WsaFromErrno(int err) {
  if (err == 0) return 0;
  if (err >= kForeignBase) return err - kForeignBase;
  for (const auto& e : kErrors)
    if (e.err == err) return e.wsa;
  return WSASYSCALLFAILURE;
}

std::atomic<int> g_startups{0};

}  // namespace

int WSAStartup(unsigned short versionRequested, LPWSADATA data) {
  unsigned major = versionRequested & 0xff, minor = (versionRequested >> 8) & 0xff;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = major >= 2 ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return WsaFromErrno(errno); }

void WSASetLastError(int error) {
  // 0 has no entry: the reader clears the error on every pass, so it
  // does not walk the table.
  if (error == 0) {
    errno = 0;
    return;
  }
  // The first errno of the table for this number, so that the round trip
  // gives the number back.
  for (const auto& e : kErrors) {
    if (e.wsa == error) {
      errno = e.err;
      return;
    }
  }
  errno = kForeignBase + error;
}

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, long command, unsigned long* argument) {
  if (!argument) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (command == static_cast<long>(FIONREAD)) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) return SOCKET_ERROR;
    *argument = static_cast<unsigned long>(n);
    return 0;
  }
  if (command == static_cast<long>(FIONBIO)) {
    int on = *argument != 0;
    return ::ioctl(s, FIONBIO, &on) == 0 ? 0 : SOCKET_ERROR;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

namespace zarn_platform {

int AllowRebind(SOCKET s) {
  // Linux and the BSDs refuse a bind on a port with a listener whatever
  // this option says; it only lets lingering closed connections be.
  int on = 1;
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : SOCKET_ERROR;
}

int SetSendTimeout(SOCKET s, unsigned timeoutMs) {
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : SOCKET_ERROR;
}

int PendingSocketError(SOCKET s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
  return WsaFromErrno(err);
}

int ShutdownBoth(SOCKET s) { return ::shutdown(s, SHUT_RDWR) == 0 ? 0 : SOCKET_ERROR; }

int ReceiveDatagram(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    socklen_t* fromLength) {
  ssize_t n = ::recvfrom(s, buffer, static_cast<size_t>(length), flags, from, fromLength);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int ReceiveNoWait(SOCKET s, char* buffer, int length) {
  ssize_t n = ::recv(s, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int SendNoWaitFlag() { return MSG_DONTWAIT; }

// An eventfd. Set, it is written once and never read again: it stays
// readable, so that every wait that watches it ends, whenever it starts. A
// nudge writes it too, and the wait it ends reads it back to zero.
struct SocketWakeup {
  int fd;
  std::atomic<bool> set{false};
};

SocketWakeup* CreateSocketWakeup() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  auto* wakeup = new SocketWakeup;
  wakeup->fd = fd;
  return wakeup;
}

namespace {

void WriteWakeup(SocketWakeup* wakeup) {
  int saved = errno;  // the caller's last error stays what it was
  std::uint64_t one = 1;
  ssize_t n = ::write(wakeup->fd, &one, sizeof one);
  (void)n;  // a full counter is still readable, which is all that matters
  errno = saved;
}

}  // namespace

void SetSocketWakeup(SocketWakeup* wakeup) {
  if (!wakeup) return;
  wakeup->set.store(true);  // before the write, which a nudged wait may take
  WriteWakeup(wakeup);
}

void NudgeSocketWakeup(SocketWakeup* wakeup) {
  if (wakeup) WriteWakeup(wakeup);
}

void DestroySocketWakeup(SocketWakeup* wakeup) {
  if (!wakeup) return;
  ::close(wakeup->fd);
  delete wakeup;
}

int SelectOne(SOCKET s, SocketReadiness& sets, SocketWakeup* wakeup, unsigned timeoutMs) {
  const bool askedRead = sets.read, askedWrite = sets.write, askedExcept = sets.except;
  sets = SocketReadiness();
  if (wakeup && wakeup->set.load()) return 0;
  pollfd fds[2];
  fds[0].fd = s;
  fds[0].events = 0;
  if (askedRead) fds[0].events |= POLLIN;
  if (askedWrite) fds[0].events |= POLLOUT;
  if (askedExcept) fds[0].events |= POLLPRI;
  fds[0].revents = 0;
  fds[1].fd = wakeup ? wakeup->fd : -1;  // poll skips a negative descriptor
  fds[1].events = POLLIN;
  fds[1].revents = 0;
  // poll takes an int of milliseconds; longer bounds end early, which a
  // caller waiting for a deadline handles as a nudge.
  const int wait = timeoutMs == kInfinite    ? -1
                   : timeoutMs > 0x7fffffffu ? 0x7fffffff
                                             : static_cast<int>(timeoutMs);
  int n;
  do {
    n = ::poll(fds, 2, wait);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SOCKET_ERROR;
  if (n == 0) return 0;  // timed out
  short r = fds[0].revents;
  if (r & POLLNVAL) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  if (fds[1].revents) {
    // Closing or nudged: the caller reads its state again. A nudge is taken
    // back, so that the next wait waits; a set signal stays readable.
    if (!wakeup->set.load()) {
      std::uint64_t count;
      ssize_t got = ::read(wakeup->fd, &count, sizeof count);
      (void)got;  // nothing to read: another nudged wait took it
      if (wakeup->set.load()) WriteWakeup(wakeup);
    }
    return 0;
  }
  // The sets select() itself would report (Linux's POLLIN_SET, POLLOUT_SET
  // and POLLEX_SET).
  sets.read = askedRead && (r & (POLLIN | POLLHUP | POLLERR));
  sets.write = askedWrite && (r & (POLLOUT | POLLERR));
  sets.except = askedExcept && (r & POLLPRI);
  return int(sets.read) + int(sets.write) + int(sets.except);
}

}  // namespace zarn_platform
