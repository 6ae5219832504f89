// One end of the admission tests across network namespaces, as a program
// run inside a namespace. Two forms:
//
//   access_node bus NAME DOMAIN
//     Joins DOMAIN as NAME (ready message "NAME ready"; ZARN_ALLOW,
//     ZARN_PORT and ZARN_TRACE from the environment), binds 0 "^(.*) ready$"
//     and 1 "^hello (.*)$", and writes one line each to standard output:
//       PORT <tcp port>          once started (0: no server)
//       READY <peer> <address>   for each ready message heard
//       HELLO <text> <address>   for each hello message heard
//     It stops and exits 0 when standard input ends; by itself with 2
//     after 30 s, so that no node outlives a broken test.
//
//   access_node probe HOST PORT NAME
//     A peer written by hand: connects to HOST:PORT, introduces itself as
//     NAME binding "(.*)", sends the message "hello from NAME" for the
//     bus's binding 1, and reports on standard output within 5 s:
//       EXCHANGED                the bus's ready message came back as Msg
//       CLOSED <bytes>           the bus closed first, after sending that many
//       TIMEOUT <bytes>          neither
//       NOCONNECT <errno>        the connect failed
//     and exits 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

class Printer : public ZarnMessageCallback {
 public:
  explicit Printer(const char* tag) : m_tag(tag) {}
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    std::string host;
    unsigned port = 0;
    peer->GetPeerName(host, port);
    std::lock_guard<std::mutex> hold(s_outputLock);
    std::printf("%s %s %s\n", m_tag, argc > 0 ? argv[0] : "", host.c_str());
    std::fflush(stdout);
  }

 private:
  static std::mutex s_outputLock;  // guards standard output
  const char* m_tag;
};
std::mutex Printer::s_outputLock;

int RunBus(const char* name, const char* domain) {
  Printer ready("READY"), hello("HELLO");
  Zarn* bus = new Zarn(name, (std::string(name) + " ready").c_str(), nullptr, false);
  bus->BindMsg("^(.*) ready$", &ready);
  bus->BindMsg("^hello (.*)$", &hello);
  bus->start(domain);
  std::printf("PORT %u\n", bus->GetApplicationPort());
  std::fflush(stdout);
  int status = 2;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
    char c;
    if (read(STDIN_FILENO, &c, 1) <= 0) {
      status = 0;
      break;
    }
  }
  bus->stop();
  delete bus;
  return status;
}

int RunProbe(const char* host, unsigned port, const char* name) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = inet_addr(host);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::printf("NOCONNECT %d\n", errno);
    return 0;
  }
  const std::string hello = std::string("6 0\x02") + name + "\n1 0\x02(.*)\n5 0\x02\n" + "2 1\x02" +
                            "from " + name + "\x03\n";
  // The bus may have closed already: what was sent does not matter then.
  (void)send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  std::string received;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const char* outcome = "TIMEOUT";
  for (;;) {
    if (received.find("\n2 0\x02") != std::string::npos) {
      outcome = "EXCHANGED";
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      outcome = "CLOSED";
      break;
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  if (std::strcmp(outcome, "EXCHANGED") == 0)
    std::printf("EXCHANGED\n");
  else
    std::printf("%s %zu\n", outcome, received.size());
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "bus") == 0) return RunBus(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "probe") == 0)
    return RunProbe(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
  std::fprintf(stderr, "usage: %s bus NAME DOMAIN | probe HOST PORT NAME\n", argv[0]);
  return 1;
}
