// One bus of the chaos test as a program of its own, so that the test can
// kill it outright. Usage:
//   chaos_node NAME DOMAIN
// It joins DOMAIN as NAME, binds ^seq ([^ ]+) ([0-9]+)$ and publishes
// "seq NAME <n>" for n = 0, 1, 2, ... about once a millisecond, whether or
// not anybody listens. What it receives is checked per sender per
// connection lifetime: from the sender's connected report to its
// disconnected report (the sender's name counts, so a second connection
// to the same bus that the library keeps or drops changes nothing). Within
// one lifetime the numbers must run on by one; a gap is a loss, a number
// seen before a duplicate, a number that fills a gap a reordering.
// Standard output, one line each:
//   PORT <port>                      once started
//   PEERS <count>                    whenever the number of senders with a
//                                    live connection changes
// Commands on standard input, one a line:
//   hold                             stops publishing; "LAST <n>", the last
//                                    number published (-1 for none)
//   expect NAME=N[,NAME=N...]        waits up to 10 s until the live lifetime
//                                    of each NAME has received up to N;
//                                    "CAUGHT", or "BEHIND NAME:<last>..."
//   flowing S M                      waits up to 10 s until exactly S senders
//                                    have a live lifetime, each with M or more
//                                    messages in it; "FLOWING", or "DRY
//                                    senders:<n> NAME:<count>..."
//   report                           "LIFE <sender> <first> <last> <count>
//                                    <lost> <duplicated> <reordered> <open>
//                                    [gap:<from>-<to>...] [switched:<n>]" per
//                                    lifetime (switched: times its messages
//                                    came on another connection object), "STRAY <messages> <downs>"
//                                    (messages from a sender with no live
//                                    lifetime, disconnected reports for a
//                                    sender not reported connected), "END"
// It stops, releases the bus and exits 0 when standard input ends; it exits
// 2 by itself after an hour so that no node outlives a broken run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "support/command_input.h"

namespace {

std::mutex g_out;  // one line at a time on standard output

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Lifetime: what one sender's messages did during one connection lifetime.
struct Lifetime {
  std::string sender;
  long long first = -1, last = -1, count = 0;
  long long lost = 0, duplicated = 0, reordered = 0;
  bool open = true;
  const void* via = nullptr;  // the connection object of the last message
  int switches = 0;           // times a message came on another one than the last
  std::vector<std::pair<long long, long long>> gaps;  // [from, to] not yet received

  void Receive(long long n) {
    ++count;
    if (first < 0) {
      first = last = n;
    } else if (n == last + 1) {
      last = n;
    } else if (n > last + 1) {
      gaps.push_back({last + 1, n - 1});
      lost += n - last - 1;
      last = n;
    } else if (n < first) {
      ++reordered;  // older than the first one received, yet it came after
    } else if (!FillGap(n)) {
      ++duplicated;
    }
  }
  // FillGap: a number that was counted lost came late.
  bool FillGap(long long n) {
    for (size_t i = 0; i < gaps.size(); ++i) {
      auto g = gaps[i];
      if (n < g.first || n > g.second) continue;
      gaps.erase(gaps.begin() + static_cast<long>(i));
      if (g.first < n) gaps.push_back({g.first, n - 1});
      if (n < g.second) gaps.push_back({n + 1, g.second});
      --lost;
      ++reordered;
      return true;
    }
    return false;
  }
};

class Ledger : public ZarnApplicationCallback, public ZarnMessageCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string name = peer->GetName();
    if (m_live[name]++ == 0) {
      m_open[name] = m_lifetimes.size();
      m_lifetimes.emplace_back();
      m_lifetimes.back().sender = name;
      Say("PEERS " + std::to_string(m_open.size()));
      m_changed.notify_all();
    }
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string name = peer->GetName();
    auto live = m_live.find(name);
    if (live == m_live.end()) {
      ++m_strayDowns;
      return;
    }
    if (--live->second > 0) return;
    m_live.erase(live);
    m_lifetimes[m_open[name]].open = false;
    m_open.erase(name);
    Say("PEERS " + std::to_string(m_open.size()));
    m_changed.notify_all();
  }
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    if (argc != 2) return;
    std::lock_guard<std::mutex> hold(m_lock);
    auto open = m_open.find(argv[0]);
    if (open == m_open.end()) {
      ++m_stray;
      return;
    }
    Lifetime& l = m_lifetimes[open->second];
    if (l.via && l.via != peer) ++l.switches;
    l.via = peer;
    l.Receive(std::atoll(argv[1]));
    m_changed.notify_all();
  }

  // Expect: waits until each sender's live lifetime has received up to its
  // number; "" then, else what is behind.
  std::string Expect(const std::map<std::string, long long>& wanted) {
    std::unique_lock<std::mutex> hold(m_lock);
    auto behind = [&] {
      std::string text;
      for (const auto& w : wanted) {
        auto open = m_open.find(w.first);
        long long last = open == m_open.end() ? -2 : m_lifetimes[open->second].last;
        if (last < w.second) text += " " + w.first + ":" + std::to_string(last);
      }
      return text;
    };
    m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return behind().empty(); });
    return behind();
  }

  // Flowing: waits until exactly senders senders have a live lifetime, each
  // with at least count messages received in it; "" then, else how far.
  std::string Flowing(size_t senders, long long count) {
    std::unique_lock<std::mutex> hold(m_lock);
    auto short_of = [&] {
      std::string text;
      if (m_open.size() != senders) text = " senders:" + std::to_string(m_open.size());
      for (const auto& o : m_open)
        if (m_lifetimes[o.second].count < count)
          text += " " + o.first + ":" + std::to_string(m_lifetimes[o.second].count);
      return text;
    };
    m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return short_of().empty(); });
    return short_of();
  }

  void Report() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& l : m_lifetimes) {
      std::ostringstream line;
      line << "LIFE " << l.sender << " " << l.first << " " << l.last << " " << l.count << " "
           << l.lost << " " << l.duplicated << " " << l.reordered << " " << (l.open ? 1 : 0);
      for (const auto& g : l.gaps) line << " gap:" << g.first << "-" << g.second;
      if (l.switches) line << " switched:" << l.switches;
      Say(line.str());
    }
    Say("STRAY " + std::to_string(m_stray) + " " + std::to_string(m_strayDowns));
    Say("END");
  }

 private:
  std::mutex m_lock;  // guards everything below; pairs with m_changed
  std::condition_variable m_changed;
  std::map<std::string, int> m_live;     // sender -> connections reported up, not down
  std::map<std::string, size_t> m_open;  // sender -> index of its live lifetime
  std::vector<Lifetime> m_lifetimes;     // in order of opening
  long long m_stray = 0;                 // messages from a sender with no live lifetime
  long long m_strayDowns = 0;            // disconnected reports of a sender not reported up
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME DOMAIN\n", argv[0]);
    return 1;
  }
  const std::string name = argv[1];
  Ledger ledger;
  Zarn* bus = new Zarn(name.c_str(), "", &ledger, false);
  bus->BindMsg("^seq ([^ ]+) ([0-9]+)$", &ledger);
  bus->start(argv[2]);
  Say("PORT " + std::to_string(bus->GetApplicationPort()));

  std::atomic<bool> publishing{true};
  std::atomic<long long> last{-1};
  std::thread publisher([&] {
    for (long long n = 0; publishing.load(); ++n) {
      bus->SendMsg("seq %s %lld", name.c_str(), n);
      last.store(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the publishing rate
    }
  });

  zarn_test::CommandInput input;

  int status = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (;;) {
    std::string command;
    const zarn_test::CommandInput::Result next = input.Next(deadline, command);
    if (next == zarn_test::CommandInput::kTimedOut) break;
    if (next == zarn_test::CommandInput::kEnded) {
      status = 0;
      break;
    }
    if (command == "hold") {
      publishing.store(false);
      if (publisher.joinable()) publisher.join();
      Say("LAST " + std::to_string(last.load()));
    } else if (command.compare(0, 7, "expect ") == 0) {
      std::map<std::string, long long> wanted;
      std::stringstream list(command.substr(7));
      for (std::string item; std::getline(list, item, ',');) {
        size_t eq = item.find('=');
        if (eq != std::string::npos) wanted[item.substr(0, eq)] = std::atoll(item.c_str() + eq + 1);
      }
      std::string behind = ledger.Expect(wanted);
      Say(behind.empty() ? "CAUGHT" : "BEHIND" + behind);
    } else if (command.compare(0, 8, "flowing ") == 0) {
      size_t senders = 0;
      long long count = 0;
      std::sscanf(command.c_str() + 8, "%zu %lld", &senders, &count);
      std::string short_of = ledger.Flowing(senders, count);
      Say(short_of.empty() ? "FLOWING" : "DRY" + short_of);
    } else if (command == "report") {
      ledger.Report();
    }
  }
  publishing.store(false);
  if (publisher.joinable()) publisher.join();
  bus->stop();
  delete bus;
  // Past a time-out the input thread is still in read(): the process ends
  // under it.
  if (status != 0) std::_Exit(status);
  return status;
}
