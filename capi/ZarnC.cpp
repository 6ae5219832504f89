#include "capi/ZarnC.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "capi/SecondName.h"
#include "capi/ZarnFunctionCallbacks.h"
#include "platform/trace.h"

namespace {

// The formatting functions expand into a buffer of this size.
const int kFormatBuffer = 2048;

// The process's bus; null until ZarnInit made one. Never deleted.
std::atomic<Zarn*> g_bus{nullptr};
// Guards the making of the bus, so that two ZarnInit calls make one.
std::mutex g_initLock;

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

// Expands format into buffer; false, with a trace line naming the caller,
// when it does not fit (the text is refused, not cut).
bool Expand(char (&buffer)[kFormatBuffer], const char* caller, const char* format, va_list args) {
  if (!format) {
    ZarnTrace("%s: no format, nothing done\n", caller);
    return false;
  }
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0 || length >= kFormatBuffer) {
    ZarnTrace("%s: expanded text of %d characters does not fit in %d bytes, refused\n", caller,
              length, kFormatBuffer);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

Zarn* ZarnInit(const char* name, const char* ready) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (Zarn* bus = g_bus.load()) {
    ZarnTrace("ZarnInit: the bus exists already, keeping it\n");
    return bus;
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
  if (!g_bus.load() || !peer) return;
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
  if (!g_bus.load() || !peer) return "";
  return peer->GetName();
}

const char* ZarnGetApplicationHost(ZarnApplication* peer) {
  // One text per thread, replaced by that thread's next call.
  thread_local std::string host;
  host.clear();
  if (!g_bus.load() || !peer) return host.c_str();
  unsigned port = 0;
  peer->GetPeerName(host, port);
  return host.c_str();
}

const char* ZarnGetApplicationList(void) { return "Not yiet implemented"; }

void* ZarnGetApplication(const char*) { return nullptr; }
void* ZarnGetApplicationMessages(const char* name) ZARN_SECOND_NAME(ZarnGetApplication);

void ZarnBindDirectMsg(void*, ...) {}
void ZarnSendDirectMsg(void* unused, ...) ZARN_SECOND_NAME(ZarnBindDirectMsg);

const char* ZarnGetVersion(void) { return Zarn::GetVersion(); }

}  // extern "C"
