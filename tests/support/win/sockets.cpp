#include "support/sockets.h"

namespace zarn_test {

namespace {

bool WaitFor(RawSocket s, short events, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  return WSAPoll(&p, 1, timeoutMs) == 1;
}

}  // namespace

const bool kSystemWinsock = true;

void CloseSocket(RawSocket s) {
  if (s != kNoSocket) closesocket(s);
}

bool SetNonBlocking(RawSocket s, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &value) == 0;
}

bool LastSocketErrorWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool WaitReadable(RawSocket s, int timeoutMs) { return WaitFor(s, POLLRDNORM, timeoutMs); }
bool WaitWritable(RawSocket s, int timeoutMs) { return WaitFor(s, POLLWRNORM, timeoutMs); }

bool SocketOpen(RawSocket s) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

bool IsBlocking(RawSocket s) {
  DWORD wait = 1, none = 0;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  char byte;
  int n = recv(s, &byte, 1, MSG_PEEK);
  bool wouldBlock = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&none), sizeof none);
  return !wouldBlock;
}

NotASocket::NotASocket()
    : m_value(reinterpret_cast<RawSocket>(CreateEventA(nullptr, TRUE, FALSE, nullptr))),
      m_other(kNoSocket) {}

NotASocket::~NotASocket() {
  if (m_value) CloseHandle(reinterpret_cast<HANDLE>(m_value));
}

bool SetIntOption(RawSocket s, int name, int value) {
  return setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace zarn_test
