#include "tools/PatternCheck.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "platform/trace.h"

namespace zarn_tool {

namespace {

// The text a peer traces when a pattern it was sent does not compile.
const char kCompileFailure[] = "ZarnApplication Error can't compile regexp '";
const char kErrorSeparator[] = "' error ";

struct Collector {
  std::mutex lock;  // guards lines
  std::vector<std::string> lines;
};

extern "C" void CollectTrace(const char* text, void* user) {
  auto* collector = static_cast<Collector*>(user);
  if (std::string(text).compare(0, sizeof kCompileFailure - 1, kCompileFailure) != 0) return;
  std::lock_guard<std::mutex> hold(collector->lock);
  collector->lines.emplace_back(text);
}

// Removes the sink however the check ends.
struct SinkGuard {
  explicit SinkGuard(Collector* c) { ZarnSetTraceSink(&CollectTrace, c); }
  ~SinkGuard() { ZarnSetTraceSink(nullptr, nullptr); }
};

}  // namespace

bool CheckPatterns(const std::vector<std::string>& patterns, std::vector<PatternProblem>* problems,
                   std::string* failure) {
  problems->clear();
  Collector collector;
  SinkGuard guard(&collector);
  {
    // The offering bus is never started: the private peer reaches its
    // server directly, so nothing is announced on any domain.
    Zarn offering("zarn-pattern-check", "", nullptr, false);
    Zarn compiling("zarn-pattern-compiler", "", nullptr, false);
    unsigned port = offering.GetApplicationPort();
    if (port == 0 || compiling.GetApplicationPort() == 0) {
      *failure = "cannot open a loopback socket to check the patterns";
      return false;
    }
    for (const auto& p : patterns) {
      if (offering.BindMsg(p.c_str(), nullptr) < 0)
        problems->push_back({p, "too long for the line protocol"});
    }
    ZarnApplication* link = new ZarnApplication(&compiling);
    link->Create("127.0.0.1", port);
    compiling.AddApplication(link);  // owned by the bus from here on
    // The offering bus's introduction ends with EndSubscriptions, after all
    // its patterns: once it is in, every pattern has been compiled.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!link->IsConnected()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        *failure = "the pattern check got no answer over loopback";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::lock_guard<std::mutex> hold(collector.lock);
  for (const auto& p : patterns) {
    std::string prefix = kCompileFailure + p + kErrorSeparator;
    for (const auto& line : collector.lines) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string error = line.substr(prefix.size());
      while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
      problems->push_back({p, error});
      break;
    }
  }
  return true;
}

}  // namespace zarn_tool
