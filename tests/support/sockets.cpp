#include "support/sockets.h"

namespace zarn_test {

sockaddr_in Address(const char* dotted, unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = inet_addr(dotted);
  return a;
}

unsigned LocalPort(RawSocket s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool SendAll(RawSocket s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = static_cast<int>(
        send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), kNoSignal));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

unsigned FreeUdpPort() {
  RawSocket s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == kNoSocket) return 0;
  sockaddr_in a = Address("0.0.0.0", 0);
  unsigned port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = LocalPort(s);
  CloseSocket(s);
  return port;
}

}  // namespace zarn_test
