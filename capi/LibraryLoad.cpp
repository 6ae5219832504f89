// What the library does when it is loaded into a process and unloaded from
// it: the socket facility is started before any bus can exist and ended
// last. A static object of the shared library does it, so that it runs at
// load and unload on every platform (inside the entry point on Windows,
// from the library's initialisers and finalisers elsewhere).
#include <cstdlib>

#include "platform/socket.h"
#include "platform/trace.h"

namespace {

class LibraryLoad {
 public:
  LibraryLoad() {
    ZarnTrace("ZARN.DLL Initializing!\n");
    WSADATA data;
    int error = WSAStartup(MAKEWORD(2, 0), &data);
    if (error != 0) {
      // Loading must fail: without sockets no bus could ever work, and an
      // initialiser has no other way to refuse the load.
      ZarnTrace("ZARN.DLL socket start-up failed %d\n", error);
      std::abort();
    }
  }
  ~LibraryLoad() {
    ZarnTrace("ZARN.DLL Terminating!\n");
    WSACleanup();
  }
  LibraryLoad(const LibraryLoad&) = delete;
  LibraryLoad& operator=(const LibraryLoad&) = delete;
};

LibraryLoad g_libraryLoad;

}  // namespace
