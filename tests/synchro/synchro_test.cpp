#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/message_queue.h"
#include "support/trace_capture.h"
#include "synchro/ZarnSynchroWnd.h"

namespace {

using zarn_test::TraceCapture;
using zarn_test::WaitUntil;

ZarnApplication* Peer(int n) { return reinterpret_cast<ZarnApplication*>(0x1000 + 16 * n); }

// What a delivered call saw.
struct Seen {
  std::string kind;  // "msg", "connected", "disconnected", "marker"
  ZarnApplication* app;
  std::vector<std::string> args;
  std::vector<const char*> argvPointers;
  std::thread::id thread;
};

std::mutex g_seenLock;  // guards g_seen
std::vector<Seen> g_seen;

void Record(Seen s) {
  std::lock_guard<std::mutex> hold(g_seenLock);
  g_seen.push_back(std::move(s));
}

std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> hold(g_seenLock);
  return g_seen;
}

struct RecordingMessages : ZarnMessageCallback {
  void OnMessage(ZarnApplication* app, int argc, const char** argv) override {
    Seen s{"msg", app, {}, {}, std::this_thread::get_id()};
    for (int i = 0; i < argc; ++i) {
      s.args.emplace_back(argv[i]);
      s.argvPointers.push_back(argv[i]);
    }
    if (during) during();
    Record(std::move(s));
  }
  std::function<void()> during;  // runs inside the callback when set
};

struct RecordingApplications : ZarnApplicationCallback {
  void OnApplicationConnected(ZarnApplication* app) override {
    Record({"connected", app, {}, {}, std::this_thread::get_id()});
  }
  void OnApplicationDisconnected(ZarnApplication* app) override {
    Record({"disconnected", app, {}, {}, std::this_thread::get_id()});
  }
};

// A pending call that delivers nothing and reports its end, the way the bus
// releases a peer once every call naming it is done.
struct Marker : ZarnSynchroCallback {
  Marker(int id, std::atomic<int>* delivered, std::atomic<int>* destroyed)
      : ZarnSynchroCallback(Peer(id)), m_id(id), m_delivered(delivered), m_destroyed(destroyed) {}
  ~Marker() override {
    ++*m_destroyed;
    Record({"marker", m_app, {std::to_string(m_id)}, {}, std::this_thread::get_id()});
  }
  void Deliver() override { ++*m_delivered; }
  int m_id;
  std::atomic<int>* m_delivered;
  std::atomic<int>* m_destroyed;
};

// Takes every message waiting for this thread, counts the WM_ZARN_CB among
// them, then dispatches them all.
int Pump(int* zarnMessages = nullptr) {
  std::vector<MSG> taken;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) taken.push_back(m);
  int n = 0;
  for (const MSG& t : taken)
    if (t.message == WM_ZARN_CB) ++n;
  for (const MSG& t : taken) DispatchMessageA(&t);
  if (zarnMessages) *zarnMessages = n;
  return static_cast<int>(taken.size());
}

class SynchroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_seenLock);
    g_seen.clear();
  }
  void TearDown() override {
    Pump();
    EXPECT_EQ(ZarnSynchroWnd::Instance(), nullptr);
  }
};

TEST_F(SynchroTest, WindowAndInstanceLiveWithTheObject) {
  HWND hwnd;
  {
    ZarnSynchroWnd synchro;
    ASSERT_NE(synchro.m_hWnd, nullptr);
    hwnd = synchro.m_hWnd;
    EXPECT_EQ(ZarnSynchroWnd::Instance(), &synchro);
    EXPECT_TRUE(IsWindow(hwnd));
    // The class is taken while the object lives.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ZarnSynchroClass";
    EXPECT_EQ(RegisterClassA(&wc), 0);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, WM_ZARN_CB, 0, 0));
  EXPECT_EQ(WM_ZARN_CB, 2025);
}

// Calls from several threads before the owner pumps: one WM_ZARN_CB, one
// dispatch, posting order, all on the owner's thread.
TEST_F(SynchroTest, EarlyCallsFromSeveralThreadsComeInOneDispatchInOrder) {
  ZarnSynchroWnd synchro;
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  const int kThreads = 4;
  const int kEach = 50;
  std::mutex order;  // makes the posting order known: seq is taken and posted together
  int seq = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> hold(order);
        std::string n = std::to_string(seq++);
        const char* argv[] = {n.c_str()};
        adaptor.OnMessage(Peer(t), 1, argv);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(SeenSoFar().empty());

  int zarnMessages = -1;
  EXPECT_EQ(Pump(&zarnMessages), 1);
  EXPECT_EQ(zarnMessages, 1);
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].args.size(), 1u);
    EXPECT_EQ(seen[i].args[0], std::to_string(i));
    EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(Pump(), 0);
}

TEST_F(SynchroTest, MessageArgumentsAreThePendingCallsOwnCopies) {
  ZarnSynchroWnd synchro;
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  char first[] = "Notepad";
  char second[] = "-h -i /r";
  char empty[] = "";
  const char* argv[] = {first, second, empty};
  adaptor.OnMessage(Peer(1), 3, argv);
  // The caller reuses its buffer at once, as the receive buffer is.
  std::memset(first, 'X', sizeof first - 1);
  std::memset(second, 'Y', sizeof second - 1);
  argv[0] = argv[1] = argv[2] = nullptr;
  adaptor.OnMessage(Peer(2), 0, nullptr);  // a call without arguments

  Pump();
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app, Peer(1));
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"Notepad", "-h -i /r", ""}));
  for (const char* p : seen[0].argvPointers) {
    EXPECT_NE(p, first);
    EXPECT_NE(p, second);
    EXPECT_NE(p, empty);
  }
  EXPECT_EQ(seen[1].app, Peer(2));
  EXPECT_TRUE(seen[1].args.empty());
}

TEST_F(SynchroTest, ApplicationEventsKeepTheirKindPeerAndOrder) {
  ZarnSynchroWnd synchro;
  RecordingApplications apps;
  RecordingMessages msgs;
  ZarnSynchroApplicationCallback appAdaptor(&apps);
  ZarnSynchroMessageCallback msgAdaptor(&msgs);
  std::thread reader([&] {
    appAdaptor.OnApplicationConnected(Peer(3));
    const char* argv[] = {"a"};
    msgAdaptor.OnMessage(Peer(3), 1, argv);
    appAdaptor.OnApplicationDisconnected(Peer(3));
  });
  reader.join();
  Pump();
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 3u);
  const char* kinds[] = {"connected", "msg", "disconnected"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].kind, kinds[i]);
    EXPECT_EQ(seen[i].app, Peer(3));
    EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
  }
}

// The owner never pumps: nothing runs anywhere; the calls wait and are
// dropped with the object.
TEST_F(SynchroTest, ThreadThatNeverPumpsSeesNothing) {
  std::mutex lock;  // guards the three below
  std::condition_variable changed;
  bool created = false, finish = false, done = false;
  std::unique_ptr<RecordingMessages> target(new RecordingMessages);
  std::unique_ptr<ZarnSynchroMessageCallback> adaptor(new ZarnSynchroMessageCallback(target.get()));
  std::atomic<int> delivered{0}, destroyed{0};
  std::thread owner([&] {
    auto* synchro = new ZarnSynchroWnd;
    {
      std::unique_lock<std::mutex> hold(lock);
      created = true;
      changed.notify_all();
      changed.wait(hold, [&] { return finish; });
    }
    delete synchro;
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return created; }));
  }
  const char* argv[] = {"x"};
  for (int i = 0; i < 5; ++i) adaptor->OnMessage(Peer(i), 1, argv);
  ZarnSynchroWnd::Instance()->PostCallback(new Marker(9, &delivered, &destroyed));
  Pump();  // this thread's queue holds nothing of it
  EXPECT_TRUE(SeenSoFar().empty());
  {
    std::unique_lock<std::mutex> hold(lock);
    finish = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return done; }));
  }
  owner.join();
  EXPECT_EQ(delivered.load(), 0);
  EXPECT_EQ(destroyed.load(), 1);
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "marker");
}

// A post from another thread while a delivery runs waits for it to end, is
// not delivered by it, and brings a WM_ZARN_CB of its own.
TEST_F(SynchroTest, CallPostedDuringADeliveryComesWithTheNextOne) {
  ZarnSynchroWnd synchro;
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  std::atomic<bool> posting{false}, posted{false};
  std::thread poster;
  target.during = [&] {
    if (poster.joinable()) return;
    poster = std::thread([&] {
      posting = true;
      const char* argv[] = {"second"};
      adaptor.OnMessage(Peer(2), 1, argv);
      posted = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return posting.load(); }));
    // It stays blocked while this delivery holds the queue.
    EXPECT_FALSE(WaitUntil([&] { return posted.load(); }, std::chrono::milliseconds(50)));
  };
  const char* argv[] = {"first"};
  adaptor.OnMessage(Peer(1), 1, argv);
  int zarnMessages = -1;
  Pump(&zarnMessages);
  EXPECT_EQ(zarnMessages, 1);
  poster.join();
  EXPECT_TRUE(posted.load());
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"first"});

  target.during = nullptr;
  Pump(&zarnMessages);
  EXPECT_EQ(zarnMessages, 1);
  seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{"second"});
}

// A callback that posts on the owner's thread (no message goes out for it,
// the queue being busy) is still delivered, in the same run.
TEST_F(SynchroTest, CallPostedOnTheOwnersThreadDuringADeliveryIsNotStranded) {
  ZarnSynchroWnd synchro;
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  bool reposted = false;
  target.during = [&] {
    if (reposted) return;
    reposted = true;
    const char* argv[] = {"again"};
    adaptor.OnMessage(Peer(1), 1, argv);
  };
  const char* argv[] = {"once"};
  adaptor.OnMessage(Peer(1), 1, argv);
  adaptor.OnMessage(Peer(1), 1, argv);
  Pump();
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].args, std::vector<std::string>{"again"});
}

// Releasing a peer joins its reader thread, which may be waiting to post:
// a delivered call's destructor must run with the queue free.
TEST_F(SynchroTest, DestructorOfADeliveredCallMayWaitForAPostingThread) {
  struct Waiter : ZarnSynchroCallback {
    Waiter(std::atomic<bool>* posted, bool* sawPost) : m_posted(posted), m_sawPost(sawPost) {}
    ~Waiter() override {
      *m_sawPost = WaitUntil([this] { return m_posted->load(); }, std::chrono::seconds(3));
    }
    void Deliver() override {}
    std::atomic<bool>* m_posted;
    bool* m_sawPost;
  };
  ZarnSynchroWnd synchro;
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  std::atomic<bool> posted{false};
  bool sawPost = false;
  std::thread poster;
  target.during = [&] {
    if (poster.joinable()) return;
    poster = std::thread([&] {
      const char* argv[] = {"from the reader"};
      adaptor.OnMessage(Peer(1), 1, argv);
      posted = true;
    });
  };
  const char* argv[] = {"first"};
  adaptor.OnMessage(Peer(1), 1, argv);
  synchro.PostCallback(new Waiter(&posted, &sawPost));
  Pump();
  EXPECT_TRUE(sawPost);
  poster.join();
  target.during = nullptr;
  Pump();
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{"from the reader"});
}

// The bus's way to keep a peer: a marker posted after the calls that name
// the peer is destroyed only after they ran, or with them when dropped.
TEST_F(SynchroTest, CallsAreDestroyedInOrderAfterDeliveryOrWhenDropped) {
  std::atomic<int> delivered{0}, destroyed{0};
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  const char* argv[] = {"m"};
  {
    ZarnSynchroWnd synchro;
    adaptor.OnMessage(Peer(1), 1, argv);
    synchro.PostCallback(new Marker(1, &delivered, &destroyed));
    synchro.PostCallback(nullptr);  // ignored
    Pump();
    auto seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "msg");
    EXPECT_EQ(seen[1].kind, "marker");
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(destroyed.load(), 1);

    adaptor.OnMessage(Peer(2), 1, argv);
    synchro.PostCallback(new Marker(2, &delivered, &destroyed));
    synchro.PostCallback(new Marker(3, &delivered, &destroyed));
  }
  // Dropped: destroyed, in order, never delivered.
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(destroyed.load(), 3);
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].args, std::vector<std::string>{"2"});
  EXPECT_EQ(seen[3].args, std::vector<std::string>{"3"});
  EXPECT_EQ(Pump(), 0);  // the WM_ZARN_CB went with the window
  EXPECT_EQ(SeenSoFar().size(), 4u);
}

// A WM_ZARN_CB already taken from the queue when the object goes, or posted
// by hand to the old window, reaches nothing, and does not deliver the
// calls of a newer instance either.
TEST_F(SynchroTest, MessageOnItsWayWhenTheObjectGoesIsHarmless) {
  RecordingMessages target;
  ZarnSynchroMessageCallback adaptor(&target);
  const char* argv[] = {"late"};
  auto* synchro = new ZarnSynchroWnd;
  HWND old = synchro->m_hWnd;
  adaptor.OnMessage(Peer(1), 1, argv);
  ASSERT_TRUE(PostMessageA(old, WM_ZARN_CB, 0, 0));
  std::vector<MSG> inFlight;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) inFlight.push_back(m);
  ASSERT_EQ(inFlight.size(), 2u);
  delete synchro;
  EXPECT_FALSE(PostMessageA(old, WM_ZARN_CB, 0, 0));

  ZarnSynchroWnd fresh;
  const char* argv2[] = {"fresh"};
  adaptor.OnMessage(Peer(2), 1, argv2);
  for (const MSG& t : inFlight) EXPECT_EQ(DispatchMessageA(&t), 0);
  EXPECT_TRUE(SeenSoFar().empty());
  Pump();
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"fresh"});
}

TEST_F(SynchroTest, QueueBecomesReadyWhenACallWaits) {
  ZarnSynchroWnd synchro;
  RecordingApplications apps;
  ZarnSynchroApplicationCallback adaptor(&apps);
  // Whatever making the window queued (Windows sends it messages of its
  // own) goes first.
  Pump();
  ASSERT_TRUE(SeenSoFar().empty());
  EXPECT_FALSE(zarn_test::MessagesWaiting(0));
  std::thread reader([&] { adaptor.OnApplicationConnected(Peer(4)); });
  reader.join();
  ASSERT_TRUE(zarn_test::MessagesWaiting(5000));
  EXPECT_EQ(ZarnDispatchPendingMessages(nullptr), 1);
  auto seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "connected");
  EXPECT_FALSE(zarn_test::MessagesWaiting(0));
}

// Posting fails when the window is gone behind the object's back: the
// assertion reports it once, the calls stay queued and go with the object.
TEST_F(SynchroTest, FailedPostIsReportedAndTheCallsStayQueued) {
  TraceCapture capture;
  std::atomic<int> delivered{0}, destroyed{0};
  {
    ZarnSynchroWnd synchro;
    ASSERT_TRUE(DestroyWindow(synchro.m_hWnd));
    synchro.PostCallback(new Marker(1, &delivered, &destroyed));
    synchro.PostCallback(new Marker(2, &delivered, &destroyed));
    EXPECT_EQ(capture.Count("Assert (PostMessage(m_synchro->m_hWnd, WM_ZARN_CB, 0, 0 )) failed in "
                            "file "),
              1);
    EXPECT_EQ(destroyed.load(), 0);
    Pump();
    EXPECT_EQ(delivered.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(delivered.load(), 0);
}

// The class already registered by someone else: the warning comes once and
// the object is built all the same.
TEST_F(SynchroTest, RegistrationFailureWritesTheWarning) {
  TraceCapture capture;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "ZarnSynchroClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  {
    ZarnSynchroWnd synchro;
    EXPECT_EQ(capture.Count("Warning: unable to create Zarn Synchro notify window!\n"), 1);
    EXPECT_TRUE(capture.Has("Warning: unable to create Zarn Synchro notify window!\n"));
  }
  UnregisterClassA("ZarnSynchroClass", nullptr);
  capture.Clear();
  { ZarnSynchroWnd synchro; }
  EXPECT_EQ(capture.Count("Warning"), 0);
}

// Without an instance the adaptors drop the call (no crash, no leak).
TEST_F(SynchroTest, AdaptorsWithoutInstanceDropTheCall) {
  TraceCapture capture;
  RecordingMessages msgs;
  RecordingApplications apps;
  ZarnSynchroMessageCallback msgAdaptor(&msgs);
  ZarnSynchroApplicationCallback appAdaptor(&apps);
  const char* argv[] = {"lost"};
  msgAdaptor.OnMessage(Peer(1), 1, argv);
  appAdaptor.OnApplicationDisconnected(Peer(1));
  EXPECT_TRUE(capture.Has("Warning: no Zarn Synchro notify window, message callback dropped!\n"));
  EXPECT_TRUE(
      capture.Has("Warning: no Zarn Synchro notify window, application callback dropped!\n"));
  EXPECT_TRUE(SeenSoFar().empty());
}

}  // namespace
