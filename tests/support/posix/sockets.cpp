#include "support/sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zarn_test {

namespace {

bool WaitFor(RawSocket s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

const bool kSystemWinsock = false;

void CloseSocket(RawSocket s) {
  if (s != kNoSocket) close(s);
}

bool SetNonBlocking(RawSocket s, bool on) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0) return false;
  return fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool LastSocketErrorWouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
}

bool WaitReadable(RawSocket s, int timeoutMs) { return WaitFor(s, POLLIN, timeoutMs); }
bool WaitWritable(RawSocket s, int timeoutMs) { return WaitFor(s, POLLOUT, timeoutMs); }

bool SocketOpen(RawSocket s) { return fcntl(s, F_GETFD) != -1; }

bool IsBlocking(RawSocket s) { return (fcntl(s, F_GETFL) & O_NONBLOCK) == 0; }

NotASocket::NotASocket() : m_value(-1), m_other(-1) {
  int fds[2];
  if (pipe(fds) == 0) {
    m_value = fds[0];
    m_other = fds[1];
  }
}

NotASocket::~NotASocket() {
  if (m_value >= 0) close(m_value);
  if (m_other >= 0) close(m_other);
}

bool SetIntOption(RawSocket s, int name, int value) {
  return setsockopt(s, SOL_SOCKET, name, &value, sizeof value) == 0;
}

}  // namespace zarn_test
