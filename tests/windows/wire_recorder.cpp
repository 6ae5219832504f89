// wire_recorder: a plain-socket stand-in for a bus (Linux), for checking
// that buses built for different systems put the same bytes on the wire.
// It listens on the UDP bus port with the buses' SO_REUSEADDR; for each
// announcement it hears it connects to the announced port, introduces
// itself as "Recorder" with the patterns ^interop (.*) from (.*)$ (0) and
// ^(.*) READY$ (1), and records every byte the bus sends until it closes.
// The transcript of each bus, with the bus's own port number written as
// <port>, goes to OUTDIR/bus-<n>.txt (bytes below 0x20 and backslash
// escaped as \xHH, one protocol line per text line). The lines after the
// bus's EndSubscriptions are sorted: its ready message and the message it
// publishes go out from different threads, in either order.
//
//   wire_recorder OUTDIR BUSES TIMEOUT_SECONDS
// prints "port <udp port>" first (the test's domain uses it), then exits 0
// once BUSES transcripts are complete, 1 on time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Connection {
  int fd;
  unsigned port;       // the bus's listening port
  std::string udp;     // its announcement
  std::string stream;  // what it sent on the connection
  bool closed = false;
};

std::string Escape(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\x0a\n";
    } else if (c < 0x20 || c == '\\' || c >= 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The stream's lines in order up to the first EndSubscriptions ("5 "),
// the later ones sorted.
std::string Arrange(const std::string& stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(stream.substr(start, end + 1 - start));
  if (start < stream.size()) lines.push_back(stream.substr(start));  // no LF at the end
  size_t introduction = 0;
  while (introduction < lines.size() && lines[introduction].compare(0, 2, "5 ") != 0)
    ++introduction;
  if (introduction < lines.size()) std::sort(lines.begin() + introduction + 1, lines.end());
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

std::string Normalize(std::string text, unsigned port) {
  const std::string p = std::to_string(port);
  for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 6))
    text.replace(at, p.size(), "<port>");
  return text;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wire_recorder OUTDIR BUSES TIMEOUT_SECONDS\n");
    return 2;
  }
  const std::string outdir = argv[1];
  const size_t buses = static_cast<size_t>(std::atoi(argv[2]));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));

  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any;
  std::memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t length = sizeof any;
  getsockname(udp, reinterpret_cast<sockaddr*>(&any), &length);
  std::printf("port %u\n", ntohs(any.sin_port));
  std::fflush(stdout);

  // The recorder's own listening port is never connected to: it does not
  // announce itself. It is bound all the same, so that it names a real one.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local = any;
  local.sin_port = 0;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(server, reinterpret_cast<sockaddr*>(&local), sizeof local);
  listen(server, 1);
  length = sizeof local;
  getsockname(server, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string introduction = "6 " + std::to_string(ntohs(local.sin_port)) +
                                   "\x02Recorder\n1 0\x02^interop (.*) from (.*)$\n"
                                   "1 1\x02^(.*) READY$\n5 0\x02\n";

  std::vector<Connection> connections;
  size_t complete = 0;
  while (complete < buses) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> fds;
    fds.push_back({udp, POLLIN, 0});
    for (const Connection& c : connections) fds.push_back({c.closed ? -1 : c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char datagram[257];
      sockaddr_in from;
      socklen_t fromLength = sizeof from;
      ssize_t n = recvfrom(udp, datagram, 256, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      unsigned version = 0, port = 0;
      datagram[n > 0 ? n : 0] = '\0';
      if (n > 0 && std::sscanf(datagram, "%u %u", &version, &port) == 2) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in bus = from;
        bus.sin_port = htons(static_cast<unsigned short>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&bus), sizeof bus) == 0 &&
            SendAll(fd, introduction)) {
          connections.push_back({fd, port, std::string(datagram, static_cast<size_t>(n)), ""});
        } else {
          close(fd);
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Connection& c = connections[i - 1];
      char buffer[4096];
      ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.stream.append(buffer, static_cast<size_t>(n));
        continue;
      }
      c.closed = true;
      close(c.fd);
      const std::string path = outdir + "/bus-" + std::to_string(++complete) + ".txt";
      FILE* f = std::fopen(path.c_str(), "w");
      if (!f) return 1;
      std::fprintf(f, "udp %s", Normalize(Escape(c.udp), c.port).c_str());
      std::fprintf(f, "\ntcp\n%s", Normalize(Escape(Arrange(c.stream)), c.port).c_str());
      std::fclose(f);
    }
  }
  std::printf("%zu of %zu transcripts\n", complete, buses);
  return complete == buses ? 0 : 1;
}
