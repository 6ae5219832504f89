// Starts Windows sockets for the whole life of a test program, as zarn.dll's
// entry point does for its users: programs that link the layers directly
// have no such entry point.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct SocketsForTests {
  SocketsForTests() {
    WSADATA data;
    int error = WSAStartup(MAKEWORD(2, 0), &data);
    if (error != 0) {
      std::fprintf(stderr, "WSAStartup failed: %d\n", error);
      std::exit(1);
    }
  }
  ~SocketsForTests() { WSACleanup(); }
};

SocketsForTests g_sockets;

}  // namespace
