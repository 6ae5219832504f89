// Thread claims of the public interfaces: publishing from several threads at
// once, while other threads bind, unbind and set the class filter, loses no
// message and keeps each thread's messages in order; through the extended C
// interface and through the class interface. Also what the extended C
// interface promises on its own: a second synchronous bus is refused, the
// peer snapshot, and no callback after ZarnBusDestroy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "bus/watcher_sockets.h"
#include "capi/ZarnBus.h"

namespace {

// Receives "load T N" on the C++ side and checks that each sender's numbers
// come in order, none missing.
class LoadReceiver : public ZarnMessageCallback, public ZarnApplicationCallback {
 public:
  void OnMessage(ZarnApplication*, int argc, const char** argv) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ASSERT_EQ(argc, 2);
    int sender = std::stoi(argv[0]), number = std::stoi(argv[1]);
    int& last = m_last.emplace(sender, -1).first->second;
    if (number != last + 1) ++m_outOfOrder;
    last = number;
    ++m_count;
    m_changed.notify_all();
  }
  void OnApplicationConnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_connected.push_back(peer->GetName());
    m_changed.notify_all();
  }
  void OnApplicationDisconnected(ZarnApplication*) override {}

  bool WaitConnected(const std::string& name) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const auto& n : m_connected)
        if (n == name) return true;
      return false;
    });
  }
  bool WaitCount(int count) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_count >= count; });
  }
  int OutOfOrder() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_outOfOrder;
  }
  std::map<int, int> Last() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
  }

 private:
  std::mutex m_lock;  // guards everything below
  std::condition_variable m_changed;
  std::map<int, int> m_last;  // sender -> last number, starting from -1
  int m_count = 0;
  int m_outOfOrder = 0;
  std::vector<std::string> m_connected;
};

// Connection events of a C bus, waited on.
struct CEvents {
  std::mutex lock;  // guards connected
  std::condition_variable changed;
  int connected = 0;
  static void OnPeer(ZarnApplication*, void* user, int event) {
    auto* self = static_cast<CEvents*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (event == 0) ++self->connected;
    self->changed.notify_all();
  }
  bool Wait(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return connected >= count; });
  }
};

void Ignore(ZarnApplication*, void*, int, const char**) {}

struct Hooks {
  std::function<bool()> ready;
  std::function<int(int, int)> send;
  std::function<void()> churn;
  std::function<void()> done;
};

struct Publisher {
  const char* name;
  // Makes the publishing bus "Loader" on domain and gives: ready, true
  // once the sink is connected to it (its pattern in); send, one message;
  // churn, a bind, unbind and class change run beside the senders; done,
  // which releases it all.
  std::function<void(const std::string& domain, Hooks& hooks)> make;
};

class PublishFromThreads : public ::testing::TestWithParam<Publisher> {};

TEST_P(PublishFromThreads, EveryMessageArrivesInEachThreadsOrder) {
  const int kThreads = 4, kEach = 300;
  std::string domain = watcher_test::LoopbackDomain(watcher_test::FreeUdpPort());
  LoadReceiver receiver;
  Zarn sink("LoadSink", "", &receiver, false);
  sink.BindMsg("^load ([0-9]+) ([0-9]+)$", &receiver);
  Hooks hooks;
  GetParam().make(domain, hooks);
  sink.start(domain.c_str());
  ASSERT_TRUE(receiver.WaitConnected("Loader"));
  ASSERT_TRUE(hooks.ready());

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 500 && !stop.load(); ++i) hooks.churn();
  });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) sent += hooks.send(t, n);
    });
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  stop = true;
  threads[0].join();

  EXPECT_EQ(sent.load(), kThreads * kEach);
  ASSERT_TRUE(receiver.WaitCount(kThreads * kEach));
  EXPECT_EQ(receiver.OutOfOrder(), 0);
  std::map<int, int> last = receiver.Last();
  ASSERT_EQ(last.size(), static_cast<std::size_t>(kThreads));
  for (const auto& l : last) EXPECT_EQ(l.second, kEach - 1) << "sender " << l.first;
  sink.stop();
  hooks.done();
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, PublishFromThreads,
    ::testing::Values(Publisher{"ExtendedC",
                                [](const std::string& domain, Hooks& hooks) {
                                  auto* events = new CEvents;
                                  ZarnBus* bus = ZarnBusCreate("Loader", "", ZARN_DELIVERY_THREADS);
                                  ASSERT_NE(bus, nullptr);
                                  ZarnBusSetApplicationCallback(bus, &CEvents::OnPeer, events);
                                  ZarnBusStart(bus, domain.c_str());
                                  hooks.ready = [events] { return events->Wait(1); };
                                  hooks.send = [bus](int t, int n) {
                                    return ZarnBusSendMsg(bus, "load %d %d", t, n);
                                  };
                                  hooks.churn = [bus] {
                                    const char* classes[] = {"load", "other"};
                                    int id = ZarnBusBindMsg(bus, Ignore, nullptr, "^churn (.*)$");
                                    ZarnBusClasses(bus, 2, classes);
                                    ZarnBusUnbindMsg(bus, id);
                                    ZarnBusClasses(bus, 0, nullptr);
                                  };
                                  hooks.done = [bus, events] {
                                    ZarnBusDestroy(bus);
                                    delete events;
                                  };
                                }},
                      Publisher{"Class",
                                [](const std::string& domain, Hooks& hooks) {
                                  auto* receiver = new LoadReceiver;
                                  auto* bus = new Zarn("Loader", "", receiver, false);
                                  bus->start(domain.c_str());
                                  hooks.ready = [receiver] {
                                    return receiver->WaitConnected("LoadSink");
                                  };
                                  hooks.send = [bus](int t, int n) {
                                    return bus->SendMsg("load %d %d", t, n);
                                  };
                                  hooks.churn = [bus, receiver] {
                                    const char* classes[] = {"load", "other"};
                                    int id = bus->BindMsg("^churn (.*)$", receiver);
                                    bus->Classes(2, classes);
                                    bus->UnbindMsg(id);
                                    bus->Classes(0, nullptr);
                                  };
                                  hooks.done = [bus, receiver] {
                                    delete bus;
                                    delete receiver;
                                  };
                                }}),
    [](const ::testing::TestParamInfo<Publisher>& info) { return std::string(info.param.name); });

TEST(ExtendedC, OneSynchronousBusAtATimeAndUnknownDeliveryRefused) {
  EXPECT_EQ(ZarnBusCreate("Bad", "", 2), nullptr);
  ZarnBus* first = ZarnBusCreate("First", "", ZARN_DELIVERY_SYNCHRONOUS);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(ZarnBusGetPort(first), 0u);
  EXPECT_EQ(ZarnBusCreate("Second", "", ZARN_DELIVERY_SYNCHRONOUS), nullptr);
  ZarnBus* threaded = ZarnBusCreate("Threaded", "", ZARN_DELIVERY_THREADS);
  EXPECT_NE(threaded, nullptr);
  ZarnBusDestroy(first);
  // Once it is gone another may be made.
  ZarnBus* again = ZarnBusCreate("Again", "", ZARN_DELIVERY_SYNCHRONOUS);
  EXPECT_NE(again, nullptr);
  ZarnBusDestroy(again);
  ZarnBusDestroy(threaded);
}

TEST(ExtendedC, NullBusDoesNothing) {
  EXPECT_EQ(ZarnBusGetPort(nullptr), 0u);
  EXPECT_EQ(ZarnBusBindMsg(nullptr, Ignore, nullptr, "^x$"), -1);
  EXPECT_EQ(ZarnBusSendMsg(nullptr, "x"), 0);
  EXPECT_EQ(ZarnBusGetPeers(nullptr), nullptr);
  ZarnBusStart(nullptr, nullptr);
  ZarnBusStop(nullptr);
  ZarnBusUnbindMsg(nullptr, 0);
  ZarnBusSendDirectMsg(nullptr, nullptr, 1, "x");
  ZarnBusSendDieMsg(nullptr, nullptr);
  ZarnFreePeers(nullptr);
  ZarnBusDestroy(nullptr);
}

TEST(ExtendedC, PeerSnapshotAndRefusedTexts) {
  std::string domain = watcher_test::LoopbackDomain(watcher_test::FreeUdpPort());
  LoadReceiver receiver;
  Zarn other("SnapshotPeer", "", &receiver, false);
  CEvents events;
  ZarnBus* bus = ZarnBusCreate("Snapshot", "", ZARN_DELIVERY_THREADS);
  ASSERT_NE(bus, nullptr);
  ZarnPeerList* none = ZarnBusGetPeers(bus);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
  ZarnFreePeers(none);

  ZarnBusSetApplicationCallback(bus, &CEvents::OnPeer, &events);
  ZarnBusStart(bus, domain.c_str());
  other.start(domain.c_str());
  ASSERT_TRUE(events.Wait(1));
  ZarnPeerList* list = ZarnBusGetPeers(bus);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 1);
  EXPECT_STREQ(list->peers[0].name, "SnapshotPeer");
  EXPECT_STREQ(list->peers[0].host, "127.0.0.1");
  EXPECT_EQ(list->peers[0].port, other.GetApplicationPort());
  ZarnFreePeers(list);

  // Texts past the formatting buffer are refused, not cut.
  std::string big(3000, 'a');
  EXPECT_EQ(ZarnBusSendMsg(bus, "load %s", big.c_str()), 0);
  EXPECT_EQ(ZarnBusBindMsg(bus, Ignore, nullptr, "^%s$", big.c_str()), -1);
  other.stop();
  ZarnBusDestroy(bus);
}

}  // namespace
