// Fuzz target of a peer's dispatch of received lines. The input is a run of
// lines, each ended by an LF (the end of the input ends the last one), fed
// one by one to OnReceive of a fresh peer of a real bus, as its reader
// thread would; lines the framing would not deliver (longer than 4095
// bytes) are left out.
//
// The bus has a private name and is never started, so it joins no domain;
// the peer is handed to it without a socket, so whatever the peer answers
// goes nowhere and the bus does not wait for its registration. Its die
// callback refuses, so a Die does not end the fuzzer. Its ready message is
// matched against whatever patterns the input subscribes with.
//
// Checked for every line: each callback gets only texts that lie inside the
// line and end there at the latest, at most 40 arguments, and the right
// peer; and the callbacks that run are the ones the line asks for: one
// message callback for a Msg naming a binding with a callback, one direct
// or die callback for DirectMsg or Die with the line's number and text, a
// connection report for the first EndSubscriptions (again after a Quit)
// and a disconnection report for a Quit after it; nothing else.
#include <cstring>
#include <string>
#include <vector>

#include "bus/Protocol.h"
#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "fuzz/fuzz_check.h"
#include "platform/trace.h"

using namespace zarn_protocol;

namespace {

// The line being dispatched: where its text lies, and the peer it came on.
struct Dispatch {
  const char* begin = nullptr;
  const char* end = nullptr;  // its NUL
  ZarnApplication* peer = nullptr;
};
Dispatch g_line;

// What the callbacks saw during one line.
struct Seen {
  int messages = 0;
  int binding = -1;
  std::vector<std::string> argv;
  int direct = 0;
  int die = 0;
  int id = 0;
  std::string text;
  int connected = 0;
  int disconnected = 0;
};
Seen g_seen;

void CheckInLine(const char* text) {
  ZARN_FUZZ_CHECK(text != nullptr);
  ZARN_FUZZ_CHECK(text >= g_line.begin && text <= g_line.end);
  // The buffer is exactly the line's size: a text not ended inside it
  // makes strlen read past it, which the sanitizer reports.
  ZARN_FUZZ_CHECK(text + std::strlen(text) <= g_line.end);
}

class MessageCheck : public ZarnMessageCallback {
 public:
  explicit MessageCheck(int binding) : m_binding(binding) {}
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    ZARN_FUZZ_CHECK(peer == g_line.peer);
    ZARN_FUZZ_CHECK(argc >= 0 && argc <= kMaxMsgArguments);
    ZARN_FUZZ_CHECK(argc == 0 || argv != nullptr);
    ++g_seen.messages;
    g_seen.binding = m_binding;
    g_seen.argv.clear();
    for (int i = 0; i < argc; ++i) {
      CheckInLine(argv[i]);
      g_seen.argv.emplace_back(argv[i]);
    }
  }

 private:
  int m_binding;
};

class DirectCheck : public ZarnDirectMessageCallback {
 public:
  void OnDirectMessage(ZarnApplication* peer, int id, const char* text) override {
    ZARN_FUZZ_CHECK(peer == g_line.peer);
    CheckInLine(text);
    ++g_seen.direct;
    g_seen.id = id;
    g_seen.text = text;
  }
};

class RefusingDie : public ZarnDieCallback {
 public:
  bool OnDie(ZarnApplication* peer, int id, const char* text) override {
    ZARN_FUZZ_CHECK(peer == g_line.peer);
    CheckInLine(text);
    ++g_seen.die;
    g_seen.id = id;
    g_seen.text = text;
    return false;
  }
};

class ConnectionCheck : public ZarnApplicationCallback {
 public:
  void OnApplicationConnected(ZarnApplication* peer) override {
    ZARN_FUZZ_CHECK(peer == g_line.peer);
    ++g_seen.connected;
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    ZARN_FUZZ_CHECK(peer == g_line.peer);
    ++g_seen.disconnected;
  }
};

// Every trace line fits the trace function's buffer.
void TraceCheck(const char* text, void*) { ZARN_FUZZ_CHECK(std::strlen(text) <= 4095); }

// The bus's bindings: which numbers have a callback that runs.
const int kBindings = 6;
struct Binding {
  const char* pattern;
  bool withCallback;
  bool removed;
};
const Binding kBindingTable[kBindings] = {
    {"^fuzz (.*) (.*)$", true, false},  // 0
    {"temp ([0-9]+)", true, false},     // 1
    {"(a)(b)?(c)*", false, false},      // 2: bound without a callback
    {"^status (.*)", true, true},       // 3: unbound again
    {"^(.*)$", true, false},            // 4
    {"((x)|(y))+(z)", true, false},     // 5
};

struct Fixture {
  ConnectionCheck connection;
  DirectCheck direct;
  RefusingDie die;
  std::vector<MessageCheck*> messages;
  Zarn* bus;

  Fixture() {
    ZarnSetTraceSink(&TraceCheck, nullptr);
    bus = new Zarn("FuzzPeerBus", "fuzz ready 42 a=b", &connection, false);
    for (int i = 0; i < kBindings; ++i) {
      MessageCheck* callback = new MessageCheck(i);
      messages.push_back(callback);
      const int id = bus->BindMsg(kBindingTable[i].pattern,
                                  kBindingTable[i].withCallback ? callback : nullptr);
      ZARN_FUZZ_CHECK(id == i);
      if (kBindingTable[i].removed) bus->UnbindMsg(id);
    }
    bus->BindDirectMsg(&direct);
    bus->BindDieMsg(&die);
    // The class filter refuses anchored patterns of other classes.
    const char* classes[] = {"fuzz", "temp"};
    bus->Classes(2, classes);
  }
};

// Never destroyed: the bus's server thread runs until the process ends.
Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

bool CallsMessage(int id) {
  return id >= 0 && id < kBindings && kBindingTable[id].withCallback && !kBindingTable[id].removed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  ZarnApplication* peer = new ZarnApplication(fixture.bus);
  fixture.bus->AddApplication(peer);
  bool reported = false;

  const char* input = reinterpret_cast<const char*>(data);
  std::size_t pos = 0;
  while (pos < size) {
    const void* lf = std::memchr(input + pos, kLf, size - pos);
    const std::size_t end = lf ? static_cast<const char*>(lf) - input : size;
    const std::size_t length = end - pos;
    const char* start = input + pos;
    pos = end + 1;
    if (length > kMaxLineBody) continue;

    // The buffer OnReceive gets, of exactly the line's size, and a copy to
    // tell what the line asks for.
    std::vector<char> line(start, start + length);
    line.push_back('\0');
    std::vector<char> copy = line;
    ParsedLine parsed;
    const bool ok = ParseLine(copy.data(), parsed);
    const char* expectedArgv[kMaxMsgArguments];
    int expectedArgc = 0;
    if (ok && parsed.type == kMsg) expectedArgc = SplitMsgArguments(parsed.arg, expectedArgv);

    g_line.begin = line.data();
    g_line.end = line.data() + std::strlen(line.data());
    g_line.peer = peer;
    g_seen = Seen();
    peer->OnReceive(line.data());

    const int type = ok ? parsed.type : -1;
    if (type == kMsg && CallsMessage(parsed.id)) {
      ZARN_FUZZ_CHECK(g_seen.messages == 1 && g_seen.binding == parsed.id);
      ZARN_FUZZ_CHECK(static_cast<int>(g_seen.argv.size()) == expectedArgc);
      for (int i = 0; i < expectedArgc; ++i) ZARN_FUZZ_CHECK(g_seen.argv[i] == expectedArgv[i]);
    } else {
      ZARN_FUZZ_CHECK(g_seen.messages == 0);
    }
    ZARN_FUZZ_CHECK(g_seen.direct == (type == kDirectMsg ? 1 : 0));
    ZARN_FUZZ_CHECK(g_seen.die == (type == kDie ? 1 : 0));
    if (type == kDirectMsg || type == kDie) {
      ZARN_FUZZ_CHECK(g_seen.id == parsed.id);
      ZARN_FUZZ_CHECK(g_seen.text == parsed.arg);
    }
    ZARN_FUZZ_CHECK(g_seen.connected == (type == kEndSubscriptions && !reported ? 1 : 0));
    ZARN_FUZZ_CHECK(g_seen.disconnected == (type == kQuit && reported ? 1 : 0));
    if (type == kEndSubscriptions) reported = true;
    if (type == kQuit) reported = false;
  }
  fixture.bus->RemoveApplication(peer);
  return 0;
}
