// Test helpers: a plain TCP connection of the test speaking bytes (a peer
// the library under test talks to without knowing it is a test), and a
// listening socket on loopback at a port the system chooses.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace zarn_test {

// STX and ETX as text, to build lines readably: "7 17" STX "reload\n".
#define STX "\x02"
#define ETX "\x03"

// LoopbackListener: a TCP socket listening on 127.0.0.1 with the given
// backlog. Ok() is false when it could not be made. Test thread only.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool Ok() const { return m_socket != kNoSocket; }
  unsigned Port() const { return LocalPort(m_socket); }
  RawSocket Socket() const { return m_socket; }
  // Accept: a connection that arrives within timeoutMs (0: only one that is
  // already waiting), or kNoSocket. The caller owns it.
  RawSocket Accept(int timeoutMs = 5000);

 private:
  RawSocket m_socket;
};

// Blackhole: a loopback port whose connects stay under way, as for a host
// that is down: a listener that never accepts, its accept queue filled by
// non-blocking clients until one is left hanging. Full() is false when the
// queue could not be filled (the system answers past its backlog).
class Blackhole {
 public:
  Blackhole();
  ~Blackhole();
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  unsigned Port() const { return m_listener.Port(); }
  bool Full() const { return m_full; }

 private:
  LoopbackListener m_listener;
  bool m_full = false;
  std::vector<RawSocket> m_clients;
};

// RawPeer: one plain blocking TCP connection, reading into a buffer of its
// own so that lines and byte counts can be taken under time-outs. Test
// thread only.
class RawPeer {
 public:
  RawPeer() = default;
  // RawPeer: takes over a connected socket (as LoopbackListener::Accept
  // gives).
  explicit RawPeer(RawSocket adopted) : m_socket(adopted) {}
  ~RawPeer() { Close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Connect: to 127.0.0.1:port; receiveBuffer > 0 sets SO_RCVBUF first.
  bool Connect(unsigned port, int receiveBuffer = 0);
  // Accept: the next connection to listener within the time-out becomes
  // this peer's.
  bool Accept(LoopbackListener& listener,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // LocalPort: the local port of this connection (what the far end sees
  // as the remote port).
  unsigned LocalPort() const { return zarn_test::LocalPort(m_socket); }
  bool Send(const std::string& bytes) { return SendAll(m_socket, bytes); }
  // Introduce: the line protocol's introduction: StartSubscriptions, the
  // patterns numbered from 0, EndSubscriptions.
  bool Introduce(const std::string& name, int port, const std::vector<std::string>& patterns);
  // ReadLine: the next line with its LF; "" on time-out or end of stream.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // ReadBytes: exactly n bytes, or fewer on time-out or end of stream.
  std::string ReadBytes(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // WaitClosed: true when the far end closed (or reset) the connection
  // before the time-out; bytes still in flight stay for ReadLine.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // WaitEnd: WaitClosed, the bytes read before the end taken out and
  // appended to *rest (when given).
  bool WaitEnd(std::string* rest = nullptr,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Quiet: nothing arrived (and no end of stream) within the wait.
  bool Quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(100));
  void Close();
  RawSocket Fd() const { return m_socket; }

 private:
  // Fill: one receive into the buffer before deadline; false on time-out
  // or at end of stream.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  RawSocket m_socket = kNoSocket;
  std::string m_buffer;
  bool m_ended = false;
};

// Introduction: the lines a bus named name, listening on port, sends first.
std::string Introduction(unsigned port, const std::string& name,
                         const std::vector<std::pair<int, std::string>>& patterns = {});

}  // namespace zarn_test
