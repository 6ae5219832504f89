#include "capi/ZarnC.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "capi/Expand.h"
#include "capi/SecondName.h"
#include "capi/ZarnFunctionCallbacks.h"
#include "platform/trace.h"
#include "synchro/ZarnSynchroWnd.h"

namespace {

using zarn_capi::Expand;
using zarn_capi::kFormatBuffer;

// Room for a peer's address text (dotted IPv4 takes at most 16 bytes).
constexpr std::size_t kHostTextSize = 64;

// The process's bus; null until ZarnInit made one. Never deleted.
std::atomic<Zarn*> g_bus{nullptr};
// The C application callback and its user data. No function of this
// interface sets them, so the forwarders find them empty and do nothing.
std::atomic<ZarnApplicationFunction> g_appFunction{nullptr};
std::atomic<void*> g_appUser{nullptr};

void ForwardConnected(ZarnApplication* peer) {
  ZarnApplicationFunction function = g_appFunction.load();
  if (function) function(peer, g_appUser.load(), 0);
}

void ForwardDisconnected(ZarnApplication* peer) {
  ZarnApplicationFunction function = g_appFunction.load();
  if (function) function(peer, g_appUser.load(), 1);
}

}  // namespace

std::mutex& zarn_capi::SynchronousBusLock() {
  static std::mutex lock;
  return lock;
}

extern "C" {

Zarn* ZarnInit(const char* name, const char* ready) {
  std::lock_guard<std::mutex> hold(zarn_capi::SynchronousBusLock());
  if (Zarn* bus = g_bus.load()) {
    ZarnTrace("ZarnInit: the bus exists already, keeping it\n");
    return bus;
  }
  if (ZarnSynchroWnd::Instance() != nullptr) {
    // One synchronous bus per process: ZarnBusCreate made it.
    ZarnTrace("ZarnInit: a synchronous bus exists already, none made\n");
    return nullptr;
  }
  auto* adaptor =
      new (std::nothrow) ZarnApplicationFunctionCallback(&ForwardConnected, &ForwardDisconnected);
  if (!adaptor) return nullptr;
  Zarn* bus = new (std::nothrow) Zarn(name ? name : "", ready ? ready : "", adaptor, true);
  if (!bus) {
    delete adaptor;
    return nullptr;
  }
  g_bus.store(bus);
  return bus;
}

void ZarnStart(const char* domain) {
  if (Zarn* bus = g_bus.load()) bus->start(domain);
}

void ZarnStop(void) {
  if (Zarn* bus = g_bus.load()) bus->stop();
}

void ZarnClasses(int count, const char** list) {
  if (Zarn* bus = g_bus.load()) bus->Classes(count, list);
}

int ZarnBindMsg(ZarnMessageFunction callback, void* user, const char* format, ...) {
  Zarn* bus = g_bus.load();
  if (!bus) return -1;
  char pattern[kFormatBuffer];
  va_list args;
  va_start(args, format);
  bool expanded = Expand(pattern, "ZarnBindMsg", format, args);
  va_end(args);
  if (!expanded) return -1;
  auto* adaptor = new (std::nothrow) ZarnMessageFunctionCallback(callback, user);
  if (!adaptor) return -1;
  int id = bus->BindMsg(pattern, adaptor);
  if (id < 0) delete adaptor;  // the bus refused the pattern and keeps nothing
  return id;
}

void ZarnUnbindMsg(int id) {
  if (Zarn* bus = g_bus.load()) bus->UnbindMsg(id);
}

int ZarnSendMsg(const char* format, ...) {
  Zarn* bus = g_bus.load();
  if (!bus) return 0;
  char message[kFormatBuffer];
  va_list args;
  va_start(args, format);
  bool expanded = Expand(message, "ZarnSendMsg", format, args);
  va_end(args);
  if (!expanded) return 0;
  // The bus formats too: hand it the text as an argument so that a percent
  // sign in it is not expanded a second time.
  return bus->SendMsg("%s", message);
}

void ZarnSendError(ZarnApplication* peer, int id, const char* format, ...) {
  if (!peer) return;
  char text[kFormatBuffer];
  va_list args;
  va_start(args, format);
  bool expanded = Expand(text, "ZarnSendError", format, args);
  va_end(args);
  if (!expanded) return;
  peer->SendMsg(ZarnApplication::Error, id, text);
}

void ZarnSendDieMsg(ZarnApplication* peer) {
  Zarn* bus = g_bus.load();
  if (!bus || !peer) return;
  bus->SendDieMsg(peer);
}

const char* ZarnGetApplicationName(ZarnApplication* peer) {
  if (!peer) return "";
  return peer->GetName();
}

const char* ZarnGetApplicationHost(ZarnApplication* peer) {
  // One text per thread, replaced by that thread's next call. Plain
  // characters: a per-thread object with a destructor is not safe at
  // thread exit with the Windows toolchain's threads.
  thread_local char host[kHostTextSize];
  host[0] = '\0';
  if (!peer) return host;
  std::string name;
  unsigned port = 0;
  peer->GetPeerName(name, port);
  if (name.size() >= sizeof host) {
    ZarnTrace("ZarnGetApplicationHost: host text of %u bytes refused\n",
              static_cast<unsigned>(name.size()));
    return host;
  }
  std::memcpy(host, name.c_str(), name.size() + 1);
  return host;
}

const char* ZarnGetApplicationList(void) { return "Not yiet implemented"; }

void* ZarnGetApplication(const char*) { return nullptr; }
void* ZarnGetApplicationMessages(const char* name) ZARN_SECOND_NAME(ZarnGetApplication);

void ZarnBindDirectMsg(void*, ...) {}
void ZarnSendDirectMsg(void* unused, ...) ZARN_SECOND_NAME(ZarnBindDirectMsg);

const char* ZarnGetVersion(void) { return Zarn::GetVersion(); }

// ---- Who may connect: allowed networks and the server's ports ----

int ZarnSetAllowedNetworks(const char* networks) {
  Zarn* bus = g_bus.load();
  return bus != nullptr && bus->SetAllowedNetworks(networks) ? 1 : 0;
}

unsigned ZarnSetServerPorts(const char* ports) {
  Zarn* bus = g_bus.load();
  return bus != nullptr && bus->SetServerPorts(ports) ? bus->GetApplicationPort() : 0;
}

}  // extern "C"
