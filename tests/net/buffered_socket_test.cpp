// CBufferedSocket on real loopback connections: framing, the ordered send
// queue, its limit, closing with queued strings, and what a connection
// leaves behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "net/BufferedSocket.h"
#include "net_support.h"
#include "platform/socket.h"
#include "support/thread_lines.h"

using namespace net_test;

// Every allocation through operator new is counted per thread, so that a
// test can see what one thread's calls allocate.
namespace {
thread_local long t_allocations = 0;
long AllocationsOnThisThread() { return t_allocations; }
void* CountedAllocation(std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return CountedAllocation(n); }
void* operator new[](std::size_t n) { return CountedAllocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Keeps each line with the number of the read that delivered it; Send and
// OnClose can be replaced per test. Closes on peer close, as the peer
// connection does.
class LineSocket : public CBufferedSocket {
 public:
  ~LineSocket() override {
    Close();
    WaitThreadsEnded(kCloseWaitMs);
  }
  using CBufferedSocket::OnReceive;

  std::function<void(LineSocket&, const std::string&)> onLine;
  std::function<int(LineSocket&, const void*, int)> sendHook;
  std::function<void(LineSocket&)> onClose;

  int Receive(void* buffer, int length, int flags) override {
    int n = CBufferedSocket::Receive(buffer, length, flags);
    if (n > 0) bytesRead += static_cast<size_t>(n);
    ++reads;
    return n;
  }
  void OnReceive(char* line) override {
    std::string text(line);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.push_back(text);
      m_readOf.push_back(reads.load());
    }
    if (onLine) onLine(*this, text);
  }
  void OnLineTooLong() override {
    ++tooLong;
    if (closeOnTooLong) Close();
  }
  int Send(const void* buffer, int length, int flags) override {
    ++sends;
    if (flags != 0) ++directSends;  // only a caller's own send must not wait
    if (!sendHook) {
      int n = CBufferedSocket::Send(buffer, length, flags);
      if (flags != 0 && n < length) ++directShort;
      return n;
    }
    // A hook's BaseSend keeps the flags of the send it replaces: a direct
    // send must not turn into one that waits.
    const int outer = t_flags;
    t_flags = flags;
    int n = sendHook(*this, buffer, length);
    // Windows' thread-local storage sets the thread's last error, which is
    // the hook's socket error there.
    const int error = WSAGetLastError();
    t_flags = outer;
    WSASetLastError(error);
    return n;
  }
  int BaseSend(const void* buffer, int length) {
    return CBufferedSocket::Send(buffer, length, t_flags);
  }
  void OnClose(int) override {
    if (onClose)
      onClose(*this);
    else
      Close();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  bool IsClosedForTest() const { return IsClosed(); }
  std::vector<int> ReadOf() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_readOf;
  }
  // The storage the send queue holds.
  size_t QueueCapacity() { return m_sendQueue.Capacity(); }

  bool closeOnTooLong = false;
  std::atomic<int> tooLong{0};  // OnLineTooLong calls
  std::atomic<size_t> bytesRead{0};
  std::atomic<int> reads{0};
  std::atomic<int> sends{0};
  std::atomic<int> directSends{0};  // sends made with a no-wait flag
  std::atomic<int> directShort{0};  // those that did not take everything

 private:
  static thread_local int t_flags;  // the flags of the send a hook replaces
  std::mutex m_lock;                // guards m_lines and m_readOf
  std::vector<std::string> m_lines;
  std::vector<int> m_readOf;
};

thread_local int LineSocket::t_flags = 0;

// A copy of a line socket, to look at the strings it took over.
class QueueView : public CBufferedSocket {
 public:
  QueueView() = default;
  explicit QueueView(const CBufferedSocket& other) : CBufferedSocket(other) {}
  std::string Queued() {
    std::string bytes;
    std::vector<size_t> lengths;
    m_sendQueue.Pending(&bytes, &lengths);
    return bytes;
  }
  std::vector<size_t> Lengths() {
    std::string bytes;
    std::vector<size_t> lengths;
    m_sendQueue.Pending(&bytes, &lengths);
    return lengths;
  }
};

// Connects a plain peer to `accepted` through a listener of its own;
// `early` is sent before the accept, so that it waits at the first pass.
void Connect(CBufferedSocket& accepted, RawPeer& peer, const std::string& early = "") {
  CThreadedSocket listener;
  ASSERT_EQ(listener.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(listen(listener.m_hSocket, 4), 0);
  ASSERT_TRUE(peer.Connect(LocalPort(listener.m_hSocket)));
  if (!early.empty()) {
    ASSERT_TRUE(peer.Send(early));
  }
  ASSERT_GE(listener.Accept(accepted, nullptr, nullptr), 0);
}

// Writer started: the first pass of the reader has run.
bool WriterRunning(const CThreadedSocket& s) {
  return zarn_test::WaitUntil([&] { return !s.m_bConnecting; });
}

double ProcessCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

// ---- framing -----------------------------------------------------------------

static std::string Repeated(const std::string& s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return all;
}

struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;  // each one read apart from the others
  std::vector<std::string> lines;   // delivered, in order
  int tooLong;                      // "Erreur message trop long sans LF\n" lines and hooks
  const char* closeOn;              // the hook closes on this line
  bool oneRead;                     // all lines come from the last read
  bool closeOnTooLong = false;      // OnLineTooLong closes
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, DeliversTheLinesOfTheByteStream) {
  const FramingCase& c = GetParam();
  zarn_test::TraceCapture trace;
  LineSocket a;
  a.closeOnTooLong = c.closeOnTooLong;
  const bool closes = c.closeOn || c.closeOnTooLong;
  if (c.closeOn) {
    std::string closeOn = c.closeOn;
    a.onLine = [closeOn](LineSocket& self, const std::string& line) {
      if (line == closeOn) self.Close();
    };
  }
  RawPeer peer;
  Connect(a, peer);
  size_t sent = 0;
  for (const auto& chunk : c.chunks) {
    ASSERT_TRUE(peer.Send(chunk));
    sent += chunk.size();
    if (!closes) {
      ASSERT_TRUE(zarn_test::WaitUntil([&] { return a.bytesRead == sent; }));
    }
  }
  std::vector<std::string> lines;
  if (closes) {
    ASSERT_TRUE(a.WaitThreadsEnded(3000));
    lines = a.Lines();
    EXPECT_TRUE(peer.WaitEnd());
  } else {
    // A last line of our own shows that nothing else is coming.
    const int lastRead = a.reads;
    ASSERT_TRUE(peer.Send("END\n"));
    ASSERT_TRUE(zarn_test::WaitUntil([&] {
      auto l = a.Lines();
      return !l.empty() && l.back() == "END";
    }));
    lines = a.Lines();
    lines.pop_back();
    if (c.oneRead) {
      auto readOf = a.ReadOf();
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(readOf[i], lastRead) << "line " << i;
    }
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(trace.Count("Erreur message trop long sans LF\n"), c.tooLong);
  EXPECT_EQ(a.tooLong.load(), c.tooLong);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"EmptyLine", {"a\n\nb\n"}, {"a", "", "b"}, 0, nullptr, true},
        FramingCase{"CarriageReturnKept", {"A\r\n"}, {"A\r"}, 0, nullptr, true},
        FramingCase{"SeveralLinesInOneRead",
                    {"one\ntwo\nthree\n"},
                    {"one", "two", "three"},
                    0,
                    nullptr,
                    true},
        FramingCase{
            "LineSplitOverReads", {"spl", "it li", "ne\n"}, {"split line"}, 0, nullptr, true},
        FramingCase{"Line4095",
                    {std::string(4095, 'x') + "\n"},
                    {std::string(4095, 'x')},
                    0,
                    nullptr,
                    false},
        FramingCase{"Line4095SplitOverReads",
                    {std::string(2000, 'x'), std::string(2095, 'x') + "\n"},
                    {std::string(4095, 'x')},
                    0,
                    nullptr,
                    true},
        // A line past 4095 bytes goes whole, up to and with its LF, however
        // its length falls against the 4096-byte buffer.
        FramingCase{"Line4096", {std::string(4096, 'y') + "\n"}, {}, 1, nullptr, false},
        FramingCase{"Line4096SplitOverReads",
                    {std::string(2000, 'y'), std::string(2096, 'y') + "\n"},
                    {},
                    1,
                    nullptr,
                    false},
        FramingCase{"Line5000", {std::string(5000, 'z') + "\n"}, {}, 1, nullptr, false},
        FramingCase{"Line8192AndTail", {std::string(8192, 'w') + "tail\n"}, {}, 1, nullptr, false},
        FramingCase{"LongLineThenAGoodOneInTheSameRead",
                    {std::string(5000, 'z') + "\nafter\n"},
                    {"after"},
                    1,
                    nullptr,
                    true},
        FramingCase{"TwoLongLinesEachCountedOnce",
                    {std::string(5000, 'z') + "\n" + std::string(4200, 'v') + "\nok\n"},
                    {"ok"},
                    2,
                    nullptr,
                    true},
        FramingCase{"TooLongHookCloses",
                    {std::string(5000, 'z') + "\nafter\n"},
                    {},
                    1,
                    nullptr,
                    false,
                    true},
        FramingCase{"NulInData",
                    {std::string("ab\ncd\0ef\ngh", 11), "ij\n"},
                    {"ab", "cdij"},
                    0,
                    nullptr,
                    false},
        FramingCase{"HookClosesWhileTwoLinesWait", {"a\nb\nc\n"}, {"a"}, 0, "a", false},
        // Past the read buffer: an over-long line longer than one read,
        // and whole lines that end beyond where a read stops.
        FramingCase{"LineLongerThanAReadThenAGoodOne",
                    {std::string(3 * CBufferedSocket::kReceiveBuffer, 'q') + "\nafter\n"},
                    {"after"},
                    1,
                    nullptr,
                    false},
        FramingCase{"LongLinesAcrossSeveralReads",
                    {Repeated(std::string(4094, 'l') + "x\n", 40)},
                    std::vector<std::string>(40, std::string(4094, 'l') + "x"),
                    0,
                    nullptr,
                    false}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// What waits on the socket when the reader first looks comes in one read,
// many lines at once, each whole.
TEST(BufferedSocket, OneReadTakesTheLinesWaiting) {
  LineSocket a;
  RawPeer peer;
  const std::string line = std::string(3999, 'w') + "\n";
  const int kLines = 12;  // 48000 bytes: within one read buffer
  static_assert(kLines * 4000 < CBufferedSocket::kReceiveBuffer, "one read");
  Connect(a, peer, Repeated(line, kLines));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return a.Lines().size() == kLines; }));
  EXPECT_EQ(a.Lines(), std::vector<std::string>(kLines, std::string(3999, 'w')));
  EXPECT_EQ(a.ReadOf(), std::vector<int>(kLines, 1));
}

// ---- sending -----------------------------------------------------------------

TEST(BufferedSocket, StringsFromSeveralThreadsLeaveWholeAndInTheirOrder) {
  zarn_test::TraceCapture trace;
  LineSocket a;
  RawPeer peer;
  Connect(a, peer);
  ASSERT_TRUE(WriterRunning(a));
  const int kThreads = 4, kLines = 5000;
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) total += zarn_test::ThreadLine(t, i).size();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&a, t] {
      for (int i = 0; i < kLines; ++i) a.SignalWriter(zarn_test::ThreadLine(t, i).c_str());
    });
  std::string got = peer.ReadBytes(total, std::chrono::seconds(20));
  for (auto& t : threads) t.join();
  ASSERT_EQ(got.size(), total);
  zarn_test::ExpectThreadLinesInOrder(got, kThreads, kLines);
  // Gathered into few sends rather than one per string, and a busy writer
  // is not flooded with wake-ups that fail and are reported.
  EXPECT_LT(a.sends.load(), kThreads * kLines / 4);
  EXPECT_EQ(trace.Count("CBufferedSocket::SignalWriter  Error"), 0);
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == 0; }));
}

// Strings from several threads on a connection that is idle at first: the
// first ones leave on their callers' threads; with a peer that does not
// read, a caller's send takes what fits and the writer takes the rest,
// and no caller waits. The peer then reads everything: each thread's
// strings in order, each whole and once, the head string first.
struct DirectCase {
  const char* name;
  size_t headBytes;  // a first string sent alone (0: none)
  int threads;       // then this many threads queue lines at once
  int lines;         // lines per thread
  bool peerStalled;  // the peer reads only after every call returned
};

class DirectSend : public ::testing::TestWithParam<DirectCase> {};

// DirectSendsHere: the platform has a per-call "don't wait" send, so that a
// caller may send on its own thread; without one (Windows) every string
// goes through the writer and the direct-send tests have nothing to check.
bool DirectSendsHere() { return zarn_platform::SendNoWaitFlag() != 0; }

TEST_P(DirectSend, CallersNeverWaitAndTheStreamStaysWholeAndInOrder) {
  if (!DirectSendsHere()) GTEST_SKIP() << "no direct sends on this platform";
  const DirectCase& c = GetParam();
  zarn_test::TraceCapture trace;
  LineSocket a;
  RawPeer peer;
  {
    CThreadedSocket listener;
    ASSERT_EQ(listener.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    ASSERT_EQ(listen(listener.m_hSocket, 4), 0);
    ASSERT_TRUE(peer.Connect(LocalPort(listener.m_hSocket), c.peerStalled ? 4096 : 0));
    ASSERT_GE(listener.Accept(a, nullptr, nullptr), 0);
  }
  ASSERT_TRUE(WriterRunning(a));
  // The writer runs and the connection is idle: a lone string leaves on
  // this thread.
  a.SignalWriter("hello\n");
  ASSERT_EQ(peer.ReadBytes(6), "hello\n");
  EXPECT_EQ(a.directSends.load(), 1);
  EXPECT_EQ(a.directShort.load(), 0);

  std::string expected;
  const std::string head = c.headBytes ? std::string(c.headBytes - 1, 'h') + "\n" : "";
  expected += head;
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  if (!head.empty()) {
    threads.emplace_back([&] {
      a.SignalWriter(head.c_str());
      ++returned;
    });
    threads.back().join();  // alone, so that it found the connection idle
    threads.clear();
  }
  const std::string pad(40, 'p');
  for (int t = 0; t < c.threads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < c.lines; ++i)
        a.SignalWriter(
            ("t" + std::to_string(t) + " " + std::to_string(i) + " " + pad + "\n").c_str());
      ++returned;
    });
  const int callers = c.threads + (head.empty() ? 0 : 1);
  size_t total = head.size();
  for (int t = 0; t < c.threads; ++t)
    for (int i = 0; i < c.lines; ++i)
      total += ("t" + std::to_string(t) + " " + std::to_string(i) + " " + pad + "\n").size();
  // A stalled peer takes nothing: every call still returns.
  if (c.peerStalled) {
    EXPECT_TRUE(zarn_test::WaitUntil([&] { return returned == callers; }));
  }
  std::string got = peer.ReadBytes(total, std::chrono::seconds(20));
  for (auto& t : threads) t.join();
  ASSERT_EQ(got.size(), total);
  ASSERT_EQ(got.substr(0, head.size()), head);
  std::istringstream in(got.substr(head.size()));
  std::string line;
  std::vector<int> next(c.threads, 0);
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char word[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d %63s", &t, &i, word), 3) << line;
    ASSERT_TRUE(t >= 0 && t < c.threads) << line;
    ASSERT_EQ(i, next[t]) << line;
    ASSERT_EQ(std::string(word), pad) << line;
    ++next[t];
  }
  for (int t = 0; t < c.threads; ++t) EXPECT_EQ(next[t], c.lines);
  // A head bigger than what the socket takes was cut on its caller's
  // thread and finished by the writer.
  if (c.peerStalled && c.headBytes) {
    EXPECT_GE(a.directShort.load(), 1);
  }
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == 0; }));
  EXPECT_EQ(trace.Count("CBufferedSocket::SignalWriter  Error"), 0);
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Idle, DirectSend,
    ::testing::Values(DirectCase{"SeveralThreadsDrainedMeanwhile", 0, 4, 2000, false},
                      DirectCase{"BigHeadThenSeveralThreads", 16u << 20, 4, 500, false},
                      DirectCase{"BigHeadToAStalledPeer", 16u << 20, 3, 300, true}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return info.param.name; });

// A direct send that the socket cuts short: strings queued by other
// threads while it was under way go out after its rest, which the writer
// sends; the caller does not wait for it.
TEST(BufferedSocket, TheRestOfAShortDirectSendGoesBeforeWhatWasQueuedMeanwhile) {
  if (!DirectSendsHere()) GTEST_SKIP() << "no direct sends on this platform";
  zarn_test::TraceCapture trace;
  LineSocket a;
  std::atomic<int> directCalls{0};
  std::atomic<bool> otherReturned{false};
  const std::thread::id caller = std::this_thread::get_id();
  a.sendHook = [&](LineSocket& self, const void* data, int length) {
    if (std::this_thread::get_id() != caller) return self.BaseSend(data, length);  // the writer's
    if (directCalls++ == 0) {
      // While this thread owns the stream, another one queues a string,
      // without waiting for it.
      std::thread other([&] {
        self.SignalWriter("queued meanwhile\n");
        otherReturned = true;
      });
      other.join();
      return self.BaseSend(data, 5);
    }
    WSASetLastError(WSAEWOULDBLOCK);  // no more room
    return SOCKET_ERROR;
  };
  RawPeer peer;
  Connect(a, peer);
  ASSERT_TRUE(WriterRunning(a));
  a.SignalWriter("0123456789 direct\n");
  EXPECT_TRUE(otherReturned);
  EXPECT_EQ(directCalls.load(), 2);
  EXPECT_EQ(peer.ReadBytes(35), "0123456789 direct\nqueued meanwhile\n");
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == 0; }));
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), 0);
}

TEST(BufferedSocket, WakeUpsPastTheHundredthFailButEveryStringGoesOut) {
  zarn_test::TraceCapture trace;
  RawListener listener;
  LineSocket b;
  ASSERT_EQ(b.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  std::string expected;
  for (int i = 0; i < 101; ++i) {
    std::string s = "queued " + std::to_string(i) + "\n";
    b.SignalWriter(s.c_str());
    expected += s;
  }
  // The 101st wake-up passes the semaphore's maximum: reported, string kept.
  EXPECT_EQ(trace.Count("CBufferedSocket::SignalWriter  Error "), 1);
  EXPECT_TRUE(trace.Has("CBufferedSocket::SignalWriter  Error 298\n"));
  EXPECT_EQ(b.GetQueuedBytes(), expected.size());

  ASSERT_EQ(b.Connect("127.0.0.1", listener.Port()), 0);
  RawPeer peer(listener.Accept());
  EXPECT_EQ(peer.ReadBytes(expected.size()), expected);
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return b.GetQueuedBytes() == 0; }));
}

struct SendCase {
  const char* name;
  int maxPerSend;  // 0: whatever the socket takes
  int failError;   // 0: no failure; else a send of the second string fails so
  int failAfter;   // sends of the second string that go through before the failure
  bool logged;     // "CBufferedSocket::OnWakeup error ..." expected
};

class ShortSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(ShortSend, TheStreamStaysTheQueuedStringsEachWholeAndOnce) {
  const SendCase& c = GetParam();
  zarn_test::TraceCapture trace;
  LineSocket a;
  std::atomic<bool> armed{false};
  std::atomic<int> failures{0};
  std::atomic<int> passed{0};        // sends while armed that went through
  std::atomic<size_t> delivered{0};  // their bytes: where the failure stopped the stream
  std::mutex retryLock;
  std::string retried;  // what the first send after the failure was given (retryLock)
  // A would-block hands the string to the writer, which retries at once:
  // the retry waits until the test has seen what the failure left queued.
  std::condition_variable retryGate;
  bool queuedSeen = false;  // retryLock
  a.sendHook = [&](LineSocket& self, const void* data, int length) {
    // Armed before this send began (the one of the first string may still
    // be returning when the test arms).
    const bool wasArmed = armed;
    if (c.failError && wasArmed && passed == c.failAfter) {
      armed = false;
      ++failures;
      WSASetLastError(c.failError);
      return SOCKET_ERROR;
    }
    if (failures == 1) {
      std::unique_lock<std::mutex> hold(retryLock);
      retryGate.wait_for(hold, std::chrono::seconds(10), [&] { return queuedSeen; });
      if (retried.empty()) retried.assign(static_cast<const char*>(data), length);
    }
    if (c.maxPerSend && length > c.maxPerSend) length = c.maxPerSend;
    int n = self.BaseSend(data, length);
    if (wasArmed && n > 0) {
      ++passed;
      delivered += static_cast<size_t>(n);
    }
    return n;
  };
  RawPeer peer;
  Connect(a, peer);
  ASSERT_TRUE(WriterRunning(a));
  const std::string s1 = "first line\n", s2 = "second line, longer than the others\n",
                    s3 = "third\n";
  a.SignalWriter(s1.c_str());
  ASSERT_EQ(peer.ReadBytes(s1.size()), s1);
  armed = true;
  a.SignalWriter(s2.c_str());
  if (c.failError) {
    ASSERT_TRUE(zarn_test::WaitUntil([&] { return failures == 1; }));
    // Only what went through before the failure stops counting as queued.
    EXPECT_TRUE(
        zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == s2.size() - delivered.load(); }));
  }
  {
    std::lock_guard<std::mutex> hold(retryLock);
    queuedSeen = true;
  }
  retryGate.notify_all();
  a.SignalWriter(s3.c_str());
  EXPECT_EQ(peer.ReadBytes(s2.size() + s3.size()), s2 + s3);
  if (c.failError) {
    // The unsent bytes stayed first: the next send starts where the
    // failure stopped.
    std::lock_guard<std::mutex> hold(retryLock);
    ASSERT_FALSE(retried.empty());
    EXPECT_EQ((s2 + s3).substr(delivered.load(), retried.size()), retried);
  }
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == 0; }));
  // The log names the whole string that failed, also when part of it went.
  std::string logLine = "CBufferedSocket::OnWakeup error " + std::to_string(c.failError) +
                        " Sending buffer " + s2 + " \n";
  EXPECT_EQ(trace.Has(logLine), c.logged);
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), c.logged ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, ShortSend,
    ::testing::Values(SendCase{"SevenBytesPerSend", 7, 0, 0, false},
                      SendCase{"OneBytePerSend", 1, 0, 0, false},
                      SendCase{"WouldBlockKeepsTheHeadQuietly", 0, WSAEWOULDBLOCK, 0, false},
                      SendCase{"AbortKeepsTheHeadQuietly", 5, WSAECONNABORTED, 0, false},
                      SendCase{"OtherErrorKeepsTheHeadAndIsLogged", 0, WSAENOBUFS, 0, true},
                      SendCase{"ErrorAfterAShortSendResumesWhereItStopped", 9, WSAENOBUFS, 2,
                               true}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST(BufferedSocket, LongStringsAndSmallOnesInterleavedArriveIntact) {
  LineSocket a;
  RawPeer peer;
  Connect(a, peer);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    std::string s = (i % 3 == 0) ? std::string(100000 + i, char('a' + i % 26)) + "\n"
                                 : "short " + std::to_string(i) + "\n";
    a.SignalWriter(s.c_str());
    expected += s;
  }
  std::string got = peer.ReadBytes(expected.size(), std::chrono::seconds(20));
  EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size() << " bytes";
}

TEST(BufferedSocket, AFailureInsideABatchNamesItsStringAndCopiesTakeTheRest) {
  zarn_test::TraceCapture trace;
  RawListener listener;
  LineSocket b;
  std::atomic<bool> blocked{true};
  std::atomic<int> calls{0}, failures{0};
  // While blocked: the first send takes 8 bytes, every later one fails.
  b.sendHook = [&](LineSocket& self, const void* data, int length) {
    if (blocked && calls++ > 0) {
      ++failures;
      WSASetLastError(WSAENOBUFS);
      return SOCKET_ERROR;
    }
    return self.BaseSend(data, blocked ? std::min(length, 8) : length);
  };
  ASSERT_EQ(b.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  // Queued before the writer runs: its first batch holds both strings, and
  // each counted its wake-up, so the writer tries twice.
  b.SignalWriter("alpha\n");
  b.SignalWriter("beta\n");
  ASSERT_EQ(b.Connect("127.0.0.1", listener.Port()), 0);
  RawPeer peer(listener.Accept());
  ASSERT_EQ(peer.ReadBytes(8), "alpha\nbe");
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return failures == 2 && b.GetQueuedBytes() == 3; }));
  b.SignalWriter("gamma\n");  // wakes the writer, which fails again on the same string
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return failures == 3 && b.GetQueuedBytes() == 9; }));
  // The writer logs a failure after its send returned (where no direct send
  // exists, Windows, this one is the writer's too).
  EXPECT_TRUE(
      zarn_test::WaitUntil([&] { return trace.Count("CBufferedSocket::OnWakeup error") == 3; }));
  // Each failure names the string it stopped in, whole.
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error " + std::to_string(WSAENOBUFS) +
                        " Sending buffer beta\n \n"),
            3);
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), 3);

  // Copies take what is not sent: the rest of the failed string first.
  QueueView copied(b);
  QueueView assigned;
  static_cast<CBufferedSocket&>(assigned) = b;
  for (QueueView* copy : {&copied, &assigned}) {
    EXPECT_EQ(copy->Queued(), "ta\ngamma\n");
    EXPECT_EQ(copy->Lengths(), (std::vector<size_t>{3, 6}));
    EXPECT_EQ(copy->GetQueuedBytes(), 9u);
  }
  copied.Close();  // a copy's close leaves the original as it was

  blocked = false;
  b.SignalWriter("delta\n");
  EXPECT_EQ(peer.ReadBytes(15), "ta\ngamma\ndelta\n");
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return b.GetQueuedBytes() == 0; }));
}

TEST(BufferedSocket, QueueingOnABusyConnectionAllocatesAlmostNothing) {
  LineSocket a;
  RawPeer peer;
  Connect(a, peer);
  ASSERT_TRUE(WriterRunning(a));
  const std::string line = std::string(63, 'm') + "\n";
  const int kLines = 50000;
  std::atomic<long> allocations{-1};
  std::thread publisher([&] {
    for (int round = 0; round < 2; ++round) {
      // The second round runs on the storage the first one grew.
      const long before = AllocationsOnThisThread();
      for (int i = 0; i < kLines; ++i) a.SignalWriter(line.c_str());
      if (round == 1) allocations = AllocationsOnThisThread() - before;
      zarn_test::WaitUntil([&] { return a.GetQueuedBytes() == 0; }, std::chrono::seconds(20));
    }
  });
  std::string got = peer.ReadBytes(2 * kLines * line.size(), std::chrono::seconds(20));
  publisher.join();
  EXPECT_EQ(got.size(), 2 * kLines * line.size());
  // One string copy per line would be kLines allocations; the queue only
  // grows now and then, when a batch outgrows the storage it kept.
  EXPECT_GE(allocations.load(), 0);
  EXPECT_LT(allocations.load(), kLines / 100);
}

TEST(BufferedSocket, ABurstGivesItsStorageBackOnceSent) {
  RawListener listener;
  LineSocket b;
  ASSERT_EQ(b.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  const std::string line = std::string(1023, 'b') + "\n";
  const size_t kBurst = (4 * CBufferedSocket::kKeptCapacity / line.size() + 1) * line.size();
  for (size_t queued = 0; queued < kBurst; queued += line.size()) b.SignalWriter(line.c_str());
  ASSERT_GE(b.QueueCapacity(), kBurst);
  ASSERT_EQ(b.Connect("127.0.0.1", listener.Port()), 0);
  RawPeer peer(listener.Accept());
  EXPECT_EQ(peer.ReadBytes(kBurst, std::chrono::seconds(20)).size(), kBurst);
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return b.GetQueuedBytes() == 0; }));
  // The next string goes through the storage the burst's batch kept.
  b.SignalWriter("after\n");
  EXPECT_EQ(peer.ReadBytes(6), "after\n");
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return b.GetQueuedBytes() == 0; }));
  EXPECT_LE(b.QueueCapacity(), CBufferedSocket::kKeptCapacity);
}

TEST(BufferedSocket, StringsQueuedAfterTheCloseAreDropped) {
  zarn_test::TraceCapture trace;
  LineSocket a;
  RawPeer peer;
  Connect(a, peer);
  a.Close();
  trace.Clear();
  a.SignalWriter("late\n");
  EXPECT_EQ(a.GetQueuedBytes(), 0u);
  EXPECT_TRUE(trace.Lines().empty());
  std::string rest;
  EXPECT_TRUE(peer.WaitEnd(&rest));
  EXPECT_EQ(rest, "");
}

// ---- closing on the reader thread with strings queued ------------------------

struct CloseCase {
  const char* name;
  bool early;          // the bad line waits before the accept (no writer yet)
  int queuedBefore;    // lines the application queued before the bad line
  bool byApplication;  // no bad line: the application thread closes after queuing
};

class CloseWithQueuedStrings : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseWithQueuedStrings, QueuedStringsGoOutBeforeTheSocketCloses) {
  const CloseCase& c = GetParam();
  zarn_test::TraceCapture trace;
  LineSocket a;
  std::atomic<long long> closeMs{-1};
  const std::string reply =
      "3 3\x02"
      "bad format\n";
  a.onLine = [&](LineSocket& self, const std::string& line) {
    if (line != "bad") return;
    auto start = steady_clock::now();
    self.SignalWriter(reply.c_str());
    self.Close();
    closeMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  };
  RawPeer peer;
  std::string expected;
  if (c.early) {
    Connect(a, peer, "bad\nnever\n");
  } else {
    Connect(a, peer);
    ASSERT_TRUE(WriterRunning(a));
    for (int i = 0; i < c.queuedBefore; ++i) {
      std::string s = "queued line " + std::to_string(i) + "\n";
      a.SignalWriter(s.c_str());
      expected += s;
    }
    if (c.byApplication) {
      auto start = steady_clock::now();
      a.Close();
      closeMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    } else {
      ASSERT_TRUE(peer.Send("bad\nnever\n"));
    }
  }
  if (!c.byApplication) expected += reply;
  std::string got;
  EXPECT_TRUE(peer.WaitEnd(&got));
  EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size() << " bytes";
  ASSERT_TRUE(a.WaitThreadsEnded(3000));
  EXPECT_GE(closeMs.load(), 0);
  EXPECT_LT(closeMs.load(), 1000);
  EXPECT_EQ(a.Lines(),
            c.byApplication ? std::vector<std::string>{} : std::vector<std::string>{"bad"});
  if (c.early) {
    EXPECT_EQ(trace.Count("CThreadedSocket::SocketWriter( START"), 0);  // never needed one
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, CloseWithQueuedStrings,
                         ::testing::Values(CloseCase{"BeforeTheWriterStarted", true, 0, false},
                                           CloseCase{"WithTheWriterRunning", false, 0, false},
                                           CloseCase{"BehindManyQueuedLines", false, 3000, false},
                                           CloseCase{"ByTheApplication", false, 3000, true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return info.param.name;
                         });

// ---- slow consumer -------------------------------------------------------------

struct SlowCase {
  const char* name;
  bool closedByOnClose;  // the subclass closes in OnClose, under a lock the publisher holds
};

class SlowConsumer : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowConsumer, PastTheLimitTheConnectionIsClosedWithoutBlockingThePublisher) {
  const SlowCase& c = GetParam();
  zarn_test::TraceCapture trace;
  std::mutex patternLock;  // stands for a peer's lock that publishers hold
  LineSocket slow;
  const size_t kLimit = 256 * 1024;
  slow.SetSendQueueLimit(kLimit);
  EXPECT_EQ(slow.GetSendQueueLimit(), kLimit);
  if (c.closedByOnClose)
    slow.onClose = [&](LineSocket& self) {
      std::lock_guard<std::mutex> hold(patternLock);
      self.Close();
    };
  else
    slow.onClose = [](LineSocket&) {};  // as CBufferedSocket itself: nothing
  RawPeer stalled;
  Connect(slow, stalled);
  ASSERT_TRUE(WriterRunning(slow));
  int small = 4096;
  slow.SetSockOpt(SO_SNDBUF, &small, sizeof small);
  zarn_test::SetIntOption(stalled.Fd(), SO_RCVBUF, small);

  LineSocket healthy;
  RawPeer reader;
  Connect(healthy, reader);

  const std::string line = std::string(1000, 'q') + "\n";
  const std::string limitLine =
      "CBufferedSocket::SignalWriter send queue limit " + std::to_string(kLimit) +
      " bytes passed, closing slow consumer socket " + std::to_string(slow.m_hSocket.load()) + "\n";
  // First let the writer get going, so that it is inside a send that the
  // stalled peer never lets finish when the limit is passed.
  int queued = 0;
  while (slow.sends < 2 && queued < 200) {
    slow.SignalWriter(line.c_str());
    ++queued;
    if (slow.sends < 2) zarn_test::WaitUntil([&] { return slow.sends >= 2; }, milliseconds(20));
  }
  ASSERT_GE(slow.sends.load(), 2);
  auto start = steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(patternLock);
    while (!trace.Has(limitLine) && queued < 20000) {
      slow.SignalWriter(line.c_str());
      ++queued;
    }
  }
  auto took = steady_clock::now() - start;
  ASSERT_TRUE(trace.Has(limitLine));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_LE(slow.GetQueuedBytes(), kLimit);
  ASSERT_TRUE(slow.WaitThreadsEnded(3000));
  EXPECT_EQ(trace.Count("closing slow consumer"), 1);

  // The stalled peer gets a prefix of the queued lines, then the end.
  std::string got;
  EXPECT_TRUE(stalled.WaitEnd(&got, std::chrono::seconds(10)));
  EXPECT_GT(got.size(), 0u);
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != line[i % line.size()]) {
      ADD_FAILURE() << "byte " << i << " is not the queued stream";
      break;
    }
  }

  // The other connection goes on.
  healthy.SignalWriter("still here\n");
  EXPECT_EQ(reader.ReadBytes(11), "still here\n");
}

INSTANTIATE_TEST_SUITE_P(Limits, SlowConsumer,
                         ::testing::Values(SlowCase{"ClosedByItsOnCloseHook", true},
                                           SlowCase{"ClosedByTheReaderItself", false}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           return info.param.name;
                         });

// One budget over two connections: a peer that reads nothing and one that
// reads everything. Past the budget's limit the stalled one, holding the
// most, is closed as a slow consumer; the other gets every line.
TEST(BufferedSocket, PastTheSharedBudgetTheBiggestQueueIsClosedAndTheOtherGoesOn) {
  zarn_test::TraceCapture trace;
  const size_t kBudget = 512 * 1024;
  SendBudget budget(kBudget);  // outlives both sockets
  LineSocket slow, good;
  slow.onClose = [](LineSocket&) {};  // the reader closes it by itself
  RawPeer stalled, reader;
  Connect(slow, stalled);
  Connect(good, reader);
  ASSERT_TRUE(WriterRunning(slow));
  ASSERT_TRUE(WriterRunning(good));
  int small = 4096;
  slow.SetSockOpt(SO_SNDBUF, &small, sizeof small);
  zarn_test::SetIntOption(stalled.Fd(), SO_RCVBUF, small);
  slow.SetSendBudget(&budget);
  good.SetSendBudget(&budget);
  EXPECT_EQ(good.GetSendBudget(), &budget);
  // Each connection alone stays far under its own limit.
  ASSERT_GT(slow.GetSendQueueLimit(), 4 * kBudget);

  const std::string limitLine =
      "CBufferedSocket::SignalWriter send queue limit " + std::to_string(kBudget) +
      " bytes passed, closing slow consumer socket " + std::to_string(slow.m_hSocket.load()) + "\n";
  const std::string pad(1000, 'g');
  std::string expected;
  int i = 0, after = 0;
  // Both get the same lines until the slow one is closed, then 200 more
  // go to the good one.
  while (after < 200 && i < 20000) {
    const std::string s = std::to_string(i++) + " " + pad + "\n";
    good.SignalWriter(s.c_str());
    expected += s;
    if (trace.Has(limitLine)) {
      ++after;
    } else {
      slow.SignalWriter(s.c_str());
    }
    // The good peer reads as it goes: its queue stays short.
    if (i % 32 == 0) {
      ASSERT_TRUE(zarn_test::WaitUntil([&] { return good.GetQueuedBytes() < 64 * 1024; }));
    }
  }
  ASSERT_TRUE(trace.Has(limitLine));
  EXPECT_EQ(trace.Count("closing slow consumer"), 1);
  EXPECT_EQ(slow.GetSendBudget(), nullptr);  // it left the budget when closed
  EXPECT_TRUE(stalled.WaitEnd(nullptr, std::chrono::seconds(10)));
  EXPECT_TRUE(slow.WaitThreadsEnded(3000));

  EXPECT_EQ(reader.ReadBytes(expected.size(), std::chrono::seconds(20)), expected);
  EXPECT_FALSE(good.IsClosedForTest());
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return budget.GetTotal() == 0; }));
}

// What a connection has queued is charged when it is given the budget and
// given back when it goes, sent or not.
TEST(BufferedSocket, ABudgetIsChargedWithWhatIsQueuedAndRefundedWhenTheSocketGoes) {
  SendBudget budget(1 << 20);
  {
    LineSocket b;
    ASSERT_EQ(b.Create(0, SOCK_STREAM, "127.0.0.1"), 0);  // no writer: strings wait
    b.SignalWriter("before\n");
    b.SetSendBudget(&budget);
    EXPECT_EQ(budget.GetTotal(), 7u);
    b.SignalWriter("after\n");
    // Charged ahead, in whole steps (LineSendQueue::kBudgetStep).
    const size_t charged = budget.GetTotal();
    EXPECT_GE(charged, 13u);
    EXPECT_LT(charged, 13u + LineSendQueue::kBudgetStep);
    SendBudget other;
    b.SetSendBudget(&other);  // moves its charge over
    EXPECT_EQ(budget.GetTotal(), 0u);
    EXPECT_EQ(other.GetTotal(), 13u);
    b.SetSendBudget(&budget);
    EXPECT_EQ(other.GetTotal(), 0u);
  }
  EXPECT_EQ(budget.GetTotal(), 0u);
}

// ---- resources -----------------------------------------------------------------

namespace {

// A server that accepts each connection into a new line socket that echoes
// lines back; the test closes in one of three ways.
class EchoServer : public LineSocket {
 public:
  void OnAccept(int) override {
    auto* s = new LineSocket;
    s->onLine = [](LineSocket& self, const std::string& line) {
      if (line == "bye") {
        self.Close();
        return;
      }
      self.SignalWriter((line + "\n").c_str());
    };
    Accept(*s, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(lock);
    accepted.push_back(std::unique_ptr<LineSocket>(s));
  }
  std::unique_ptr<LineSocket> Take() {
    std::lock_guard<std::mutex> hold(lock);
    if (accepted.empty()) return nullptr;
    auto s = std::move(accepted.front());
    accepted.erase(accepted.begin());
    return s;
  }
  std::mutex lock;  // guards accepted
  std::vector<std::unique_ptr<LineSocket>> accepted;
};

}  // namespace

// The threads of the process before any test ran (the sanitizers may run
// one of their own).
const int g_idleThreads = Threads();

TEST(BufferedSocket, OpenAndCloseCyclesGiveEveryThreadAndDescriptorBack) {
  // Threads let go by earlier tests may take a moment to leave the system.
  zarn_test::WaitUntil([] { return Threads() == g_idleThreads; });
  const int fds = OpenDescriptors(), threads = Threads();
  ASSERT_GT(fds, 0);
  {
    EchoServer server;
    ASSERT_EQ(server.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    ASSERT_EQ(server.Listen(16), 0);
    const unsigned port = LocalPort(server.m_hSocket);
    for (int cycle = 0; cycle < 300; ++cycle) {
      SCOPED_TRACE(cycle);
      auto client = std::make_unique<LineSocket>();
      ASSERT_EQ(client->Create(), 0);
      ASSERT_EQ(client->Connect("127.0.0.1", port), 0);
      client->SignalWriter("ping\n");
      ASSERT_TRUE(zarn_test::WaitUntil([&] { return client->Lines().size() == 1; }));
      std::unique_ptr<LineSocket> peer;
      ASSERT_TRUE(zarn_test::WaitUntil([&] { return (peer = server.Take()) != nullptr; }));
      switch (cycle % 3) {
        case 0:  // the client closes; the server side sees OnClose
          client->Close();
          ASSERT_TRUE(peer->WaitThreadsEnded(3000));
          break;
        case 1:  // the server side closes from a reader hook
          client->SignalWriter("bye\n");
          ASSERT_TRUE(peer->WaitThreadsEnded(3000));
          ASSERT_TRUE(client->WaitThreadsEnded(3000));
          break;
        default:  // both close from the application thread
          peer->Close();
          client->Close();
          break;
      }
      EXPECT_TRUE(peer->ThreadsEnded());
      client.reset();
      peer.reset();
    }
  }
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return OpenDescriptors() == fds; }))
      << OpenDescriptors() << " descriptors, " << fds << " at the start";
  EXPECT_TRUE(zarn_test::WaitUntil([&] { return Threads() == threads; }))
      << Threads() << " threads, " << threads << " at the start";
}

TEST(BufferedSocket, AnIdleConnectedPairUsesNoProcessorTime) {
  RawListener unused;  // keeps the test's own descriptors apart
  LineSocket server;
  ASSERT_EQ(server.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(listen(server.m_hSocket, 4), 0);
  LineSocket client, accepted;
  ASSERT_EQ(client.Create(), 0);
  ASSERT_EQ(client.Connect("127.0.0.1", LocalPort(server.m_hSocket)), 0);
  ASSERT_GE(server.Accept(accepted, nullptr, nullptr), 0);
  ASSERT_TRUE(WriterRunning(client));
  ASSERT_TRUE(WriterRunning(accepted));
  client.SignalWriter("hello\n");
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return accepted.Lines().size() == 1; }));

  // Four threads wait; a polling one would burn the whole interval.
  const double before = ProcessCpuMs();
  const auto start = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(400));
  const double wall =
      std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
  const double used = ProcessCpuMs() - before;
  EXPECT_LT(used, 0.05 * wall) << used << " ms of processor time in " << wall << " ms";
}
