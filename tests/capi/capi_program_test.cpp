// The C program capi_peer, run as a process of its own, driven end to end by
// a raw socket speaking the line protocol: it is found through its
// announcement, binds with a format, receives on its main thread through
// its message loop, answers with a text holding percent signs, an Error with
// its own id and a Die, and leaves when told. Loading and unloading the library writes its two
// trace lines (ZARN_TRACE=1 sends them to the program's standard error).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bus/watcher_sockets.h"
#include "support/trace_capture.h"

#ifndef CAPI_PEER
#error "CAPI_PEER must name the C program"
#endif

namespace {

using watcher_test::FreeUdpPort;
using watcher_test::ReadLine;
using watcher_test::UdpSocket;

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// Reads what is left on fd until end of file or the deadline.
std::string ReadAll(int fd, int timeoutMs) {
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class Program {
 public:
  explicit Program(const std::string& domain) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      setenv("ZARN_TRACE", "1", 1);
      execl(CAPI_PEER, CAPI_PEER, domain.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Program() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  // Wait: the exit status, or -1 when it did not exit within timeoutMs.
  int Wait(int timeoutMs) {
    int status = 0;
    if (!zarn_test::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; },
                              std::chrono::milliseconds(timeoutMs)))
      return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Out() const { return m_out; }
  int Err() const { return m_err; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
};

TEST(CProgram, UsesTheWholeCInterfaceEndToEnd) {
  unsigned udpPort = FreeUdpPort();
  UdpSocket hear;
  ASSERT_TRUE(hear.BindShared(udpPort));
  Program program(watcher_test::LoopbackDomain(udpPort));

  // Its announcement names the port of its bus.
  std::string announcement;
  ASSERT_TRUE(hear.Receive(announcement, 10000)) << "no announcement from the C program";
  unsigned busPort = static_cast<unsigned>(std::strtoul(announcement.c_str() + 2, nullptr, 10));
  ASSERT_EQ(announcement, "3 " + std::to_string(busPort) + "\n");

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = watcher_test::Address("127.0.0.1", busPort);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  // Its introduction: the pattern bound with a format arrives expanded.
  EXPECT_EQ(ReadLine(fd, 5000), "6 " + std::to_string(busPort) + kStx + "CPeer\n");
  EXPECT_EQ(ReadLine(fd, 5000), "1 0" + kStx + "^ping (.*)$\n");
  EXPECT_EQ(ReadLine(fd, 5000), "1 1" + kStx + "^bye$\n");
  EXPECT_EQ(ReadLine(fd, 5000), "5 0" + kStx + "\n");

  ASSERT_TRUE(SendAll(fd, "6 " + std::to_string(watcher_test::LocalPort(fd)) + kStx +
                              "RawTest\n1 0" + kStx + "^pong (.*)$\n1 1" + kStx +
                              "^CPeer ready$\n5 0" + kStx + "\n"));
  // Its ready message, through our pattern 1 (no captures).
  EXPECT_EQ(ReadLine(fd, 5000), "2 1" + kStx + "\n");

  ASSERT_TRUE(SendAll(fd, "2 0" + kStx + "hello" + kEtx + "\n"));
  EXPECT_EQ(ReadLine(fd, 5000), "2 0" + kStx + "hello 100% sure %d%s" + kEtx + "\n");
  EXPECT_EQ(ReadLine(fd, 5000), "3 42" + kStx + "error 7 from CPeer\n");
  EXPECT_EQ(ReadLine(fd, 5000), "8 0" + kStx + "\n");
  // All three arrived: let it leave.
  ASSERT_TRUE(SendAll(fd, "2 1" + kStx + "\n"));

  int status = program.Wait(10000);
  std::string out = ReadAll(program.Out(), 2000);
  std::string err = ReadAll(program.Err(), 2000);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ANSWERED 1\nSTOPPED 0\n");
  // Nothing else came: no direct message, no refused long text.
  EXPECT_EQ(ReadLine(fd, 200), "");
  close(fd);

  const std::string first = "ZARN.DLL Initializing!\n", last = "ZARN.DLL Terminating!\n";
  ASSERT_GE(err.size(), first.size() + last.size()) << err;
  EXPECT_EQ(err.substr(0, first.size()), first) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
}

}  // namespace
