// CThreadedSocket's calls on its socket: the thin wrappers, addresses and
// their text, datagrams and multicast membership.
#include <cstring>

#include "net/ThreadedSocket.h"
#include "platform/socket.h"
#include "platform/trace.h"

namespace {

sockaddr_in MakeAddress(std::uint32_t addressNetworkOrder, unsigned port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = addressNetworkOrder;
  return a;
}

// AddressText: a's dotted address and port.
void AddressText(const sockaddr_in& a, std::string& address, unsigned& port) {
  port = ntohs(a.sin_port);
  address = inet_ntoa(a.sin_addr);
}

}  // namespace

bool CThreadedSocket::ResolveHost(const char* host, std::uint32_t* address) {
  *address = inet_addr(host);
  if (*address != INADDR_NONE) return true;
  if (zarn_platform::LookupHostAddress(host, address)) return true;
  WSASetLastError(WSAEINVAL);
  return false;
}

bool CThreadedSocket::ResolveAddress(const char* host, unsigned port, sockaddr_in* address) {
  std::uint32_t n;
  if (!ResolveHost(host, &n)) return false;
  *address = MakeAddress(n, port);
  return true;
}

int CThreadedSocket::Bind(unsigned port, const char* address) {
  std::uint32_t n = INADDR_ANY;
  if (address) {
    n = inet_addr(address);
    if (n == INADDR_NONE) {
      WSASetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
  }
  sockaddr_in a = MakeAddress(n, port);
  return Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// ---- calls on the socket ---------------------------------------------------

int CThreadedSocket::Receive(void* buffer, int length, int flags) {
  return static_cast<int>(
      recv(m_hSocket.load(), static_cast<char*>(buffer), static_cast<size_t>(length), flags));
}

int CThreadedSocket::Send(const void* buffer, int length, int flags) {
  return static_cast<int>(send(m_hKeptSocket.load(), static_cast<const char*>(buffer),
                               static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int CThreadedSocket::AddMember(const char* host) {
  ZarnTrace("CThreadedSocket::AddMember adding %s\n", host ? host : "(null)");
  std::uint32_t n = 0;
  if (host && !ResolveHost(host, &n)) {
    ZarnTrace("CThreadedSocket::AddMember unknown host %s\n", host);
    return SOCKET_ERROR;  // the last socket error is WSAEINVAL
  }
  std::uint32_t hostOrder = ntohl(n);
  if ((hostOrder & 0xF0000000u) == 0xE0000000u) {
    int ttl = 64;
    SetSockOpt(IP_MULTICAST_TTL, &ttl, sizeof ttl, IPPROTO_IP);
    ip_mreq group;
    std::memset(&group, 0, sizeof group);
    group.imr_multiaddr.s_addr = n;
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    SetSockOpt(IP_ADD_MEMBERSHIP, &group, sizeof group, IPPROTO_IP);
  }
  return 0;
}

int CThreadedSocket::SendTo(const void* buffer, int length, unsigned port, const char* host,
                            int flags) {
  std::uint32_t n = htonl(INADDR_BROADCAST);
  if (host && !ResolveHost(host, &n)) return SOCKET_ERROR;
  sockaddr_in a = MakeAddress(n, port);
  return SendTo(buffer, length, reinterpret_cast<const sockaddr*>(&a), sizeof a, flags);
}

int CThreadedSocket::ReceiveFrom(void* buffer, int length, std::string& address, unsigned& port,
                                 int flags) {
  sockaddr_in from{};
  int fromLength = sizeof from;
  int n = ReceiveFrom(buffer, length, reinterpret_cast<sockaddr*>(&from), &fromLength, flags);
  AddressText(from, address, port);
  return n;
}

void CThreadedSocket::GetPeerName(std::string& address, unsigned& port) {
  sockaddr_in a{};  // stays zero when the call fails
  int length = sizeof a;
  GetPeerName(reinterpret_cast<sockaddr*>(&a), &length);
  AddressText(a, address, port);
}

void CThreadedSocket::GetSockName(std::string& address, unsigned& port) {
  sockaddr_in a{};  // stays zero when the call fails
  int length = sizeof a;
  GetSockName(reinterpret_cast<sockaddr*>(&a), &length);
  AddressText(a, address, port);
}

int CThreadedSocket::GetLastError() { return WSAGetLastError(); }

int CThreadedSocket::ReceiveFrom(void* buffer, int length, sockaddr* from, int* fromLength,
                                 int flags) {
  socklen_t l = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
  int n = zarn_platform::ReceiveDatagram(m_hSocket.load(), static_cast<char*>(buffer), length,
                                         flags, from, fromLength ? &l : nullptr);
  if (fromLength) *fromLength = static_cast<int>(l);
  return n;
}

int CThreadedSocket::GetPeerName(sockaddr* address, int* addressLength) {
  socklen_t l = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  int r = getpeername(m_hSocket.load(), address, addressLength ? &l : nullptr);
  if (addressLength) *addressLength = static_cast<int>(l);
  return r;
}

int CThreadedSocket::GetSockName(sockaddr* address, int* addressLength) {
  socklen_t l = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  int r = getsockname(m_hSocket.load(), address, addressLength ? &l : nullptr);
  if (addressLength) *addressLength = static_cast<int>(l);
  return r;
}

int CThreadedSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return setsockopt(m_hSocket.load(), level, option, static_cast<const char*>(value),
                    static_cast<socklen_t>(length));
}

int CThreadedSocket::GetSockOpt(int option, void* value, int* length, int level) {
  socklen_t l = length ? static_cast<socklen_t>(*length) : 0;
  int r =
      getsockopt(m_hSocket.load(), level, option, static_cast<char*>(value), length ? &l : nullptr);
  if (length) *length = static_cast<int>(l);
  return r;
}

int CThreadedSocket::Bind(const sockaddr* address, int length) {
  return bind(m_hSocket.load(), address, static_cast<socklen_t>(length));
}

int CThreadedSocket::IOCtl(long command, unsigned long* argument) {
  return ioctlsocket(m_hSocket.load(), command, argument);
}

int CThreadedSocket::ShutDown(int how) { return shutdown(m_hSocket.load(), how); }

int CThreadedSocket::SendTo(const void* buffer, int length, const sockaddr* to, int toLength,
                            int flags) {
  return static_cast<int>(sendto(m_hSocket.load(), static_cast<const char*>(buffer),
                                 static_cast<size_t>(length), flags | MSG_NOSIGNAL, to,
                                 static_cast<socklen_t>(toLength)));
}
