// LookupHostAddress, one for both platforms: getaddrinfo, freeaddrinfo and
// WSASetLastError are the same calls through platform/socket.h.
#include <cstring>

#include "platform/socket.h"

namespace zarn_platform {

bool LookupHostAddress(const char* host, std::uint32_t* addressNetworkOrder) {
  if (!host || !addressNetworkOrder) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  // getaddrinfo rather than gethostbyname: its result is the caller's, so
  // several threads may look names up at once.
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
    if (list) freeaddrinfo(list);
    WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  *addressNetworkOrder = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

}  // namespace zarn_platform
