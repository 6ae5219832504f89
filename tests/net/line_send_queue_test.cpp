// LineSendQueue over a fake link: short sends, would-block, failures,
// wake-ups, the direct-send rule and direct senders racing the writer,
// with the byte stream checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/LineSendQueue.h"
#include "platform/socket.h"
#include "support/thread_lines.h"
#include "support/trace_capture.h"

namespace {

constexpr int kNoWait = 0x40;  // the fake's no-wait flag

// One send as the fake plays it: take at most `take` bytes (-1: all), or
// fail with `error` (0: no failure).
struct Step {
  int take;
  int error;
};

// A link that keeps every byte sent. Sends follow the script given (then
// take everything), or a function when one is set; it notes when two
// sends overlap.
class FakeLink : public LineSendQueue::Link {
 public:
  int LinkSend(const char* data, int length, int flags) override {
    if (m_inSend.fetch_add(1) != 0) ++overlaps;
    int n = Play(data, length, flags);
    if (n > 0) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stream.append(data, static_cast<size_t>(n));
      if (flags == kNoWait) ++directSends;
    }
    m_inSend.fetch_sub(1);
    return n;
  }
  int LinkError() override { return WSAGetLastError(); }
  bool LinkWake() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (wakeFails) {
      WSASetLastError(zarn_platform::kErrorTooManyPosts);
      return false;
    }
    ++m_wakes;
    m_woken.notify_all();
    return true;
  }
  bool LinkWriterStarted() override { return writerStarted; }
  bool LinkClosed() override { return false; }

  std::string Stream() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stream;
  }
  int Wakes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_wakes;
  }
  // WaitWake: waits for a wake-up not yet taken (or stop); false on stop.
  bool WaitWake(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_woken.wait_for(hold, std::chrono::seconds(10), [&] { return m_taken < m_wakes || stop; });
    if (m_taken >= m_wakes) return false;
    ++m_taken;
    return true;
  }
  void StopWaits() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_woken.notify_all();
  }

  std::vector<Step> script;  // set before the sends it plays
  std::function<int(const char*, int, int)> play;
  std::atomic<bool> writerStarted{false};
  bool wakeFails = false;
  std::atomic<int> overlaps{0};
  std::atomic<int> directSends{0};

 private:
  int Play(const char* data, int length, int flags) {
    if (play) return play(data, length, flags);
    Step step{-1, 0};
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_step < script.size()) step = script[m_step++];
    }
    if (step.error) {
      WSASetLastError(step.error);
      return SOCKET_ERROR;
    }
    return step.take < 0 || step.take > length ? length : step.take;
  }

  std::mutex m_lock;  // guards everything below and the script's position
  std::condition_variable m_woken;
  std::string m_stream;
  size_t m_step = 0;
  int m_wakes = 0;
  int m_taken = 0;
  std::atomic<int> m_inSend{0};
};

// A queue on a fake link whose writer is started; direct sends use the
// fake's flag.
struct Fixture {
  FakeLink link;
  LineSendQueue queue{link};
  Fixture() {
    queue.SetNoWaitFlag(kNoWait);
    queue.NewConnection();
  }
  void Push(const std::string& s) { ASSERT_TRUE(queue.Push(s.data(), s.size())); }
  // StartWriter: a writer thread runs (or not), as the socket reports it.
  void StartWriter(bool runs = true) {
    link.writerStarted = runs;
    queue.WriterStarted(runs);
  }
};

}  // namespace

// ---- the writer's drain --------------------------------------------------------

struct DrainCase {
  const char* name;
  std::vector<Step> script;  // the writer's sends, from the first
  size_t queuedAfter;        // bytes still queued after the first drain
  const char* logged;        // the string named by the error line, or null
};

class Drain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(Drain, TheStreamIsTheQueuedStringsEachWholeAndOnce) {
  const DrainCase& c = GetParam();
  zarn_test::TraceCapture trace;
  Fixture f;
  f.queue.SetNoWaitFlag(0);  // every string through the writer
  f.link.script = c.script;
  const std::string s1 = "alpha\n", s2 = "beta gamma\n", s3 = "delta\n";
  // Queued before the writer runs: one wake-up each, no direct send.
  f.Push(s1);
  f.Push(s2);
  f.Push(s3);
  EXPECT_EQ(f.link.Wakes(), 3);
  f.StartWriter();
  f.queue.Drain();
  EXPECT_EQ(f.queue.QueuedBytes(), c.queuedAfter);
  EXPECT_EQ(f.link.Stream(),
            (s1 + s2 + s3).substr(0, s1.size() + s2.size() + s3.size() - c.queuedAfter));
  // What is left goes first at the next wake-up, before a later string.
  const std::string s4 = "epsilon\n";
  f.Push(s4);
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), s1 + s2 + s3 + s4);
  EXPECT_EQ(f.queue.QueuedBytes(), 0u);
  if (c.logged) {
    EXPECT_TRUE(trace.Has("CBufferedSocket::OnWakeup error " + std::to_string(WSAENOBUFS) +
                          " Sending buffer " + c.logged + " \n"));
  }
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), c.logged ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, Drain,
    ::testing::Values(
        DrainCase{"WholeBatchInOneSend", {}, 0, nullptr},
        DrainCase{"ThreeBytesPerSend", std::vector<Step>(8, Step{3, 0}), 0, nullptr},
        DrainCase{"OneBytePerSend", std::vector<Step>(30, Step{1, 0}), 0, nullptr},
        DrainCase{"WouldBlockInTheSecondString", {{8, 0}, {0, WSAEWOULDBLOCK}}, 15, nullptr},
        DrainCase{"AbortIsQuiet", {{2, 0}, {0, WSAECONNABORTED}}, 21, nullptr},
        DrainCase{"ZeroCountStopsQuietly", {{6, 0}, {0, 0}}, 17, nullptr},
        DrainCase{"InterruptedSendIsRetried", {{0, WSAEINTR}, {4, 0}, {0, WSAEINTR}}, 0, nullptr},
        DrainCase{
            "OtherErrorNamesTheStringItStoppedIn", {{9, 0}, {0, WSAENOBUFS}}, 14, "beta gamma\n"}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return info.param.name; });

// A string queued while the writer's send fails gives no wake-up (the
// writer is due): the writer must try again for it instead of sleeping on
// it until some later string wakes it.
class FailingSend : public ::testing::TestWithParam<int> {};

TEST_P(FailingSend, AStringQueuedDuringItGoesOutWithoutAnotherWakeUp) {
  const int error = GetParam();
  zarn_test::TraceCapture trace;
  Fixture f;
  f.queue.SetNoWaitFlag(0);
  f.StartWriter();
  const std::string s1 = "first\n", s2 = "queued during the failure\n";
  f.Push(s1);
  ASSERT_EQ(f.link.Wakes(), 1);
  int calls = 0;
  f.link.play = [&](const char*, int length, int) {
    if (calls++ == 0) {
      f.Push(s2);
      WSASetLastError(error);
      return SOCKET_ERROR;
    }
    return length;
  };
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), s1 + s2);
  EXPECT_EQ(f.link.Wakes(), 1);
  EXPECT_EQ(f.queue.QueuedBytes(), 0u);
  EXPECT_EQ(trace.Count("CBufferedSocket::OnWakeup error"), error == WSAENOBUFS ? 1 : 0);
  // Asleep again: the next string wakes it.
  f.Push("next\n");
  EXPECT_EQ(f.link.Wakes(), 2);
}

INSTANTIATE_TEST_SUITE_P(Errors, FailingSend,
                         ::testing::Values(WSAENOBUFS, WSAEWOULDBLOCK, WSAECONNABORTED));

// ---- wake-ups ------------------------------------------------------------------

TEST(LineSendQueue, AWakeUpIsGivenOnlyWhenTheWriterIsNotAlreadyDue) {
  zarn_test::TraceCapture trace;
  Fixture f;
  f.queue.SetNoWaitFlag(0);  // no direct sends: every string is queued
  f.StartWriter();
  f.Push("a\n");
  f.Push("b\n");  // the writer has not looked at the queue yet
  EXPECT_EQ(f.link.Wakes(), 1);
  f.queue.Drain();
  f.Push("c\n");  // it went to sleep: woken again
  EXPECT_EQ(f.link.Wakes(), 2);
  // A wake-up that fails is reported; the string stays queued.
  f.queue.Drain();
  f.link.wakeFails = true;
  f.Push("d\n");
  EXPECT_TRUE(trace.Has("CBufferedSocket::SignalWriter  Error " +
                        std::to_string(zarn_platform::kErrorTooManyPosts) + "\n"));
  EXPECT_EQ(f.queue.QueuedBytes(), 2u);
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), "a\nb\nc\nd\n");
}

// ---- the limit -----------------------------------------------------------------

TEST(LineSendQueue, AStringPastTheLimitIsRefusedAndRoomComesBackAsBytesGo) {
  Fixture f;
  f.queue.SetLimit(10);
  EXPECT_TRUE(f.queue.Push("0123456\n", 8));
  EXPECT_FALSE(f.queue.Push("xyz\n", 4));  // 12 > 10: dropped
  EXPECT_TRUE(f.queue.Push("ab\n", 2));    // exactly at the limit
  EXPECT_EQ(f.queue.QueuedBytes(), 10u);
  f.StartWriter();
  f.queue.Drain();
  EXPECT_TRUE(f.queue.Push("xyz\n", 4));
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), std::string("0123456\nab") + "xyz\n");
}

// ---- storage --------------------------------------------------------------------

constexpr size_t kChunk = sizeof(SendChunk);

// Queues 4096-byte lines until `bytes` are queued.
void PushLines(Fixture& f, size_t bytes) {
  const std::string line = std::string(4095, 'q') + "\n";
  for (size_t queued = 0; queued < bytes; queued += line.size()) f.Push(line);
}

// Once the writer has sent a burst and sleeps, the queue keeps one chunk
// and gives the rest to the process's pool, from which the next burst on
// another queue takes its storage; whatever was kept, the next strings go
// out whole and in order.
TEST(LineSendQueue, ABurstsStorageGoesToThePoolForTheNextBurst) {
  const size_t burst = 64 * SendChunk::kBytes;  // whole chunks of whole lines
  Fixture a, b;
  for (Fixture* f : {&a, &b}) {
    f->queue.SetNoWaitFlag(0);
    f->StartWriter();
  }
  PushLines(a, burst);
  ASSERT_EQ(a.queue.Capacity(), 64 * kChunk);
  const size_t pool = SendChunkStore::PoolBytes();
  a.queue.Drain();
  ASSERT_EQ(a.queue.QueuedBytes(), 0u);
  EXPECT_EQ(a.queue.Capacity(), LineSendQueue::kKeptCapacity);
  // The pool holds whole chunks, up to its bound.
  const size_t room = SendChunkStore::kPoolBytes / kChunk * kChunk - pool;
  const size_t given = std::min(63 * kChunk, room);
  EXPECT_EQ(SendChunkStore::PoolBytes(), pool + given);
  PushLines(b, burst / 2);
  EXPECT_EQ(SendChunkStore::PoolBytes(), pool + given - std::min(pool + given, 32 * kChunk));
  b.queue.Drain();
  a.Push("next\n");
  a.queue.Drain();
  EXPECT_EQ(a.link.Stream().size(), burst + 5);
  EXPECT_EQ(a.link.Stream().substr(burst - 1), "\nnext\n");
  EXPECT_EQ(b.link.Stream().size(), burst / 2);
}

// The pool keeps at most its bound, whatever the queues that go or sleep
// give it; the rest is freed.
TEST(LineSendQueue, ThePoolKeepsNoMoreThanItsBound) {
  const size_t burst = SendChunkStore::kPoolBytes * 3 / 4;
  {
    Fixture a, b;
    for (Fixture* f : {&a, &b}) {
      f->queue.SetNoWaitFlag(0);
      f->StartWriter();
      PushLines(*f, burst);
    }
    a.queue.Drain();
    EXPECT_LE(SendChunkStore::PoolBytes(), SendChunkStore::kPoolBytes);
    // b goes with its strings unsent: its storage too is offered.
  }
  EXPECT_EQ(SendChunkStore::PoolBytes(), SendChunkStore::kPoolBytes / kChunk * kChunk);
}

// In a long burst the chunks sent are the ones filled next: a publisher
// that keeps the queue as deep as it is uses no more storage than that
// depth, however many bytes go through.
TEST(LineSendQueue, ChunksSentInABurstAreFilledAgain) {
  Fixture f;
  f.queue.SetNoWaitFlag(0);
  f.StartWriter();
  const size_t depth = 8 * SendChunk::kBytes;
  PushLines(f, depth);
  size_t most = 0, sends = 0;
  f.link.play = [&](const char*, int length, int) {
    most = std::max(most, f.queue.Capacity());
    // Each send takes one chunk; as much comes again meanwhile.
    if (++sends <= 100) PushLines(f, static_cast<size_t>(length));
    return length;
  };
  f.queue.Drain();
  EXPECT_EQ(sends, 108u);
  EXPECT_EQ(f.link.Stream().size(), 108 * SendChunk::kBytes);
  EXPECT_LE(most, depth + 2 * kChunk);
}

// Strings of every length around a chunk's edges, one after another and
// put back at the front by a short direct send, leave whole and in order
// through sends that stop anywhere.
TEST(LineSendQueue, StringsAcrossChunkEdgesLeaveWholeAndInOrder) {
  const size_t k = SendChunk::kBytes;
  const size_t lengths[] = {1, k - 1, k, k + 1, 3 * k + 5, 7, 2 * k};
  Fixture f;
  f.StartWriter();
  std::string expected;
  char fill = 'a';
  // The first goes directly and stops after 3 bytes: the rest goes first.
  f.link.script = {{3, 0}, {0, WSAEWOULDBLOCK}};
  for (const size_t n : lengths) {
    const std::string s(n, fill++);
    f.Push(s);
    expected += s;
  }
  std::vector<Step> sends;
  for (int i = 0; i < 40; ++i) sends.push_back({static_cast<int>(k / 3 + 17 * i), 0});
  f.link.script.insert(f.link.script.end(), sends.begin(), sends.end());
  f.queue.Drain();
  EXPECT_EQ(f.queue.QueuedBytes(), 0u);
  EXPECT_EQ(f.link.Stream(), expected);
}

// A send failing in a string that spans chunks names the whole string,
// though the chunk where it began was wholly sent; the rest goes out next.
// (A trace line holds at most 4095 characters: the string is shorter.)
TEST(LineSendQueue, AFailedSendNamesAStringThatSpansChunks) {
  zarn_test::TraceCapture trace;
  Fixture f;
  f.queue.SetNoWaitFlag(0);
  f.StartWriter();
  const std::string s0 = std::string(SendChunk::kBytes - 101, 'z') + "\n";
  const std::string s1 = std::string(999, 'l') + "\n";
  f.Push(s0);
  f.Push(s1);
  f.link.script = {{-1, 0}, {0, WSAENOBUFS}};
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream().size(), SendChunk::kBytes);
  EXPECT_TRUE(trace.Has("CBufferedSocket::OnWakeup error " + std::to_string(WSAENOBUFS) +
                        " Sending buffer " + s1 + " \n"));
  f.Push("two\n");
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), s0 + s1 + "two\n");
}

// ---- the budget ----------------------------------------------------------------

// The shared total moves in whole steps, ahead of what is queued by less
// than one while strings come, never behind it while some wait unsent, and
// is back at nothing once the queue is empty.
TEST(LineSendQueue, ABudgetIsChargedInStepsAheadOfTheQueueAndGetsAllBackWhenItEmpties) {
  constexpr size_t kStep = LineSendQueue::kBudgetStep;
  SendBudget budget(std::size_t(1) << 30);
  Fixture f;
  f.queue.SetNoWaitFlag(0);
  f.queue.AttachBudget(&budget);
  const std::string line(99, 'x');
  std::vector<size_t> totals;
  for (int i = 0; i < 200; ++i) {
    f.Push(line + "\n");
    const size_t queued = f.queue.QueuedBytes(), total = budget.GetTotal();
    ASSERT_EQ(total % kStep, 0u) << i;
    ASSERT_GE(total, queued) << i;
    ASSERT_LT(total, queued + kStep) << i;
    if (totals.empty() || totals.back() != total) totals.push_back(total);
  }
  // 20,000 bytes: one charge per step reached, not one per string.
  EXPECT_EQ(totals.size(), (200 * line.size() + 200 + kStep - 1) / kStep);
  // A drain that stops short leaves the rest covered.
  f.link.script = {{6000, 0}, {0, WSAEWOULDBLOCK}};
  f.StartWriter();
  f.queue.Drain();
  EXPECT_EQ(f.queue.QueuedBytes(), 20000u - 6000u);
  EXPECT_GE(budget.GetTotal(), f.queue.QueuedBytes());
  EXPECT_LE(budget.GetTotal(), f.queue.QueuedBytes() + 2 * kStep);
  f.queue.Drain();
  EXPECT_EQ(f.queue.QueuedBytes(), 0u);
  EXPECT_EQ(budget.GetTotal(), 0u);
  // Leaving hands back exactly what was charged.
  f.Push("tail\n");
  const size_t charged = budget.GetTotal();
  EXPECT_EQ(charged, kStep);
  EXPECT_EQ(f.queue.DetachBudget(), charged);
  budget.Refund(charged);
  f.Push("more\n");  // no budget any more
  EXPECT_EQ(budget.GetTotal(), 0u);
}

// ---- direct sends --------------------------------------------------------------

struct DirectRuleCase {
  const char* name;
  bool writerRuns;
  int noWaitFlag;
  std::chrono::nanoseconds gap;
  int direct;  // of two strings pushed one right after the other
  int wakes;
  bool fanOut = false;  // pushed inside a FanOut scope
};

class DirectRule : public ::testing::TestWithParam<DirectRuleCase> {};

TEST_P(DirectRule, AStringGoesDirectlyOnlyOnAnIdleConnection) {
  const DirectRuleCase& c = GetParam();
  Fixture f;
  f.queue.SetNoWaitFlag(c.noWaitFlag);
  f.queue.SetDirectGap(c.gap);
  f.StartWriter(c.writerRuns);
  {
    const LineSendQueue::FanOut scope(c.fanOut);
    f.Push("one\n");
    f.Push("two\n");
  }
  EXPECT_EQ(f.link.directSends.load(), c.direct);
  EXPECT_EQ(f.link.Wakes(), c.wakes);
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), "one\ntwo\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DirectRule,
    ::testing::Values(
        DirectRuleCase{"NoGapBothDirect", true, kNoWait, std::chrono::nanoseconds(0), 2, 0},
        DirectRuleCase{"WithinTheGapTheSecondIsQueued", true, kNoWait, std::chrono::seconds(10), 1,
                       1},
        DirectRuleCase{"NoWriterYetBothQueuedEachWaking", false, kNoWait,
                       std::chrono::nanoseconds(0), 0, 2},
        DirectRuleCase{"NoNoWaitSendBothQueued", true, 0, std::chrono::nanoseconds(0), 0, 1},
        DirectRuleCase{"InAFanOutBothQueuedOneWakeUp", true, kNoWait, std::chrono::nanoseconds(0),
                       0, 1, true}),
    [](const ::testing::TestParamInfo<DirectRuleCase>& info) { return info.param.name; });

// A FanOut scope holds for its own thread only and until it ends; an inner
// scope that is off does not turn the outer one off.
TEST(LineSendQueue, AFanOutScopeQueuesThisThreadsStringsUntilItEnds) {
  Fixture f;
  f.queue.SetDirectGap(std::chrono::nanoseconds(0));
  f.StartWriter();
  {
    const LineSendQueue::FanOut outer(true);
    {
      const LineSendQueue::FanOut inner(false);
      f.Push("a\n");
    }
    f.Push("b\n");
    EXPECT_EQ(f.link.directSends.load(), 0);
    f.queue.Drain();
    // Another thread's string, while this thread's scope lives.
    std::thread other([&] { f.Push("c\n"); });
    other.join();
    EXPECT_EQ(f.link.directSends.load(), 1);
  }
  f.Push("d\n");  // the scope ended
  EXPECT_EQ(f.link.directSends.load(), 2);
  EXPECT_EQ(f.link.Wakes(), 1);
  EXPECT_EQ(f.link.Stream(), "a\nb\nc\nd\n");
}

// A writer that has just sent a fan-out's string waits for more before
// the next batch: the strings that come meanwhile need no wake-up and go
// out together, in one send, as soon as kLingerBytes of them are queued.
TEST(LineSendQueue, AWriterInAFanOutSendsWhatCameMeanwhileInOneSend) {
  Fixture f;
  f.queue.SetNoWaitFlag(0);  // every string through the writer
  f.queue.SetLinger(std::chrono::milliseconds(200));
  std::atomic<int> sends{0};
  f.link.play = [&](const char*, int length, int) {
    ++sends;
    return length;
  };
  std::atomic<bool> stop{false};
  f.StartWriter();
  std::thread writer([&] {
    while (f.link.WaitWake(stop)) f.queue.Drain();
  });
  std::string expected = "first\n";
  {
    const LineSendQueue::FanOut scope(true);
    f.Push(expected);
  }
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return sends.load() == 1; }, std::chrono::seconds(10)));
  const std::string line = std::string(999, 'b') + "\n";
  for (size_t queued = 0; queued < LineSendQueue::kLingerBytes; queued += line.size()) {
    f.Push(line);
    expected += line;
  }
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return f.link.Stream().size() == expected.size(); },
                                   std::chrono::seconds(10)));
  EXPECT_EQ(sends.load(), 2);
  EXPECT_EQ(f.link.Wakes(), 1);
  EXPECT_EQ(f.link.Stream(), expected);
  // A string after the burst goes out too, however it finds the writer.
  f.Push("later\n");
  ASSERT_TRUE(
      zarn_test::WaitUntil([&] { return f.queue.QueuedBytes() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(f.link.Stream(), expected + "later\n");
  stop = true;
  f.link.StopWaits();
  writer.join();
}

// After a lone string the writer does not wait: a reply's string that
// follows goes out as soon as it is pushed, not at the end of a wait.
TEST(LineSendQueue, ALoneStringDoesNotHoldUpTheNextOne) {
  Fixture f;
  f.queue.SetNoWaitFlag(0);
  f.queue.SetLinger(std::chrono::seconds(30));
  std::atomic<bool> stop{false};
  f.StartWriter();
  std::thread writer([&] {
    while (f.link.WaitWake(stop)) f.queue.Drain();
  });
  for (const std::string s : {"request\n", "reply\n", "next\n"}) {
    const std::string before = f.link.Stream();
    f.Push(s);
    EXPECT_TRUE(zarn_test::WaitUntil([&] { return f.link.Stream() == before + s; },
                                     std::chrono::seconds(5)))
        << s;
    ASSERT_TRUE(
        zarn_test::WaitUntil([&] { return f.queue.QueuedBytes() == 0; }, std::chrono::seconds(5)));
  }
  EXPECT_EQ(f.link.Wakes(), 3);
  stop = true;
  f.link.StopWaits();
  writer.join();
}

// A direct send cut short: its rest goes first, before a string that
// another thread queued while it owned the stream; would-block hands the
// rest to the writer with a wake-up, another error leaves it for the next
// one and is reported.
struct DirectShortCase {
  const char* name;
  int error;       // what the second direct send fails with
  bool meanwhile;  // another thread queues a string during the first send
  int wakes;
  bool logged;
};

class DirectShort : public ::testing::TestWithParam<DirectShortCase> {};

TEST_P(DirectShort, TheRestGoesBeforeWhatWasQueuedMeanwhile) {
  const DirectShortCase& c = GetParam();
  zarn_test::TraceCapture trace;
  Fixture f;
  f.StartWriter();
  f.queue.SetDirectGap(std::chrono::nanoseconds(0));
  int calls = 0;
  f.link.play = [&](const char*, int length, int flags) {
    if (flags != kNoWait) return length;  // the writer's
    if (calls++ == 0) {
      if (c.meanwhile) {
        std::thread other([&] { f.Push("queued meanwhile\n"); });
        other.join();  // it did not wait for this send
      }
      return 5;
    }
    WSASetLastError(c.error);
    return SOCKET_ERROR;
  };
  f.Push("0123456789 direct\n");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.link.Stream(), "01234");
  const std::string meanwhile = c.meanwhile ? "queued meanwhile\n" : "";
  EXPECT_EQ(f.queue.QueuedBytes(), 13u + meanwhile.size());
  // A would-block hands the rest to the writer, woken once for both.
  EXPECT_EQ(f.link.Wakes(), c.wakes);
  f.queue.Drain();
  EXPECT_EQ(f.link.Stream(), "0123456789 direct\n" + meanwhile);
  EXPECT_EQ(trace.Has("CBufferedSocket::OnWakeup error " + std::to_string(c.error) +
                      " Sending buffer 0123456789 direct\n \n"),
            c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Rest, DirectShort,
    ::testing::Values(
        DirectShortCase{"WouldBlock", WSAEWOULDBLOCK, false, 1, false},
        DirectShortCase{"WouldBlockWithAStringQueuedMeanwhile", WSAEWOULDBLOCK, true, 1, false},
        DirectShortCase{"AbortedWaitsForTheNextWakeUp", WSAECONNABORTED, false, 0, false},
        DirectShortCase{"OtherErrorIsReported", WSAENOBUFS, false, 0, true},
        DirectShortCase{"OtherErrorWithAStringQueuedMeanwhile", WSAENOBUFS, true, 1, true}),
    [](const ::testing::TestParamInfo<DirectShortCase>& info) { return info.param.name; });

// Several threads push with no gap while a writer thread drains on every
// wake-up; sends are cut short at random and direct ones would block now
// and then. One sender at a time, and each thread's strings arrive whole
// and in order.
TEST(LineSendQueue, DirectSendersRacingTheWriterKeepOneOwnerAndTheOrder) {
  Fixture f;
  f.queue.SetDirectGap(std::chrono::nanoseconds(0));
  std::mutex randomLock;
  std::mt19937 random(12345);
  f.link.play = [&](const char*, int length, int flags) {
    int r;
    {
      std::lock_guard<std::mutex> hold(randomLock);
      r = static_cast<int>(random() % 8);
    }
    if (flags == kNoWait && r == 0) {
      WSASetLastError(WSAEWOULDBLOCK);
      return SOCKET_ERROR;
    }
    return r < 3 ? std::max(1, length / (r + 2)) : length;
  };
  std::atomic<bool> stop{false};
  f.StartWriter();
  std::thread writer([&] {
    while (f.link.WaitWake(stop)) f.queue.Drain();
  });
  const int kThreads = 4, kLines = 3000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t)
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string s = zarn_test::ThreadLine(t, i);
        f.queue.Push(s.data(), s.size());
      }
    });
  for (auto& p : pushers) p.join();
  ASSERT_TRUE(
      zarn_test::WaitUntil([&] { return f.queue.QueuedBytes() == 0; }, std::chrono::seconds(20)));
  stop = true;
  f.link.StopWaits();
  writer.join();
  EXPECT_EQ(f.link.overlaps.load(), 0);
  EXPECT_GT(f.link.directSends.load(), 0);
  zarn_test::ExpectThreadLinesInOrder(f.link.Stream(), kThreads, kLines);
}

// The writer ending waits for a direct send under way; afterwards no
// string goes directly.
TEST(LineSendQueue, TheWriterEndingWaitsForTheDirectSenderAndStopsDirectSends) {
  Fixture f;
  f.StartWriter();
  f.queue.SetDirectGap(std::chrono::nanoseconds(0));
  std::mutex gate;
  std::condition_variable opened;
  bool inSend = false, release = false;
  std::atomic<bool> ended{false}, endedDuringSend{false};
  f.link.play = [&](const char*, int length, int flags) {
    if (flags != kNoWait) return length;
    std::unique_lock<std::mutex> hold(gate);
    inSend = true;
    opened.notify_all();
    opened.wait_for(hold, std::chrono::seconds(10), [&] { return release; });
    endedDuringSend = ended.load();
    return length;
  };
  std::thread sender([&] { f.Push("direct\n"); });
  {
    std::unique_lock<std::mutex> hold(gate);
    ASSERT_TRUE(opened.wait_for(hold, std::chrono::seconds(5), [&] { return inSend; }));
  }
  std::thread writer([&] {
    f.queue.WriterEnded();
    ended = true;
  });
  {
    std::lock_guard<std::mutex> hold(gate);
    release = true;
    opened.notify_all();
  }
  sender.join();
  writer.join();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(endedDuringSend.load());  // the direct send owned the stream till it returned
  f.Push("later\n");
  EXPECT_EQ(f.link.directSends.load(), 1);
  EXPECT_EQ(f.queue.QueuedBytes(), 6u);
}
