// The extended C interface: bus handles, each with the adaptors that turn
// its C callbacks into the bus's callback interfaces.
#include "capi/ZarnBus.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "capi/Expand.h"
#include "capi/ZarnFunctionCallbacks.h"
#include "platform/trace.h"
#include "synchro/ZarnSynchroWnd.h"

using zarn_capi::Expand;
using zarn_capi::kFormatBuffer;

namespace {

// The C functions of one bus, set at any time by the program and read by
// the library's threads: copied under the lock, called outside it.
struct Functions {
  std::mutex lock;  // guards the six fields below; never held while calling out
  ZarnApplicationFunction app = nullptr;
  void* appUser = nullptr;
  ZarnDirectMessageFunction direct = nullptr;
  void* directUser = nullptr;
  ZarnDieFunction die = nullptr;
  void* dieUser = nullptr;
};

class ApplicationAdaptor : public ZarnApplicationCallback {
 public:
  explicit ApplicationAdaptor(Functions& f) : m_f(f) {}
  void OnApplicationConnected(ZarnApplication* peer) override { Call(peer, 0); }
  void OnApplicationDisconnected(ZarnApplication* peer) override { Call(peer, 1); }

 private:
  void Call(ZarnApplication* peer, int event) {
    ZarnApplicationFunction function;
    void* user;
    {
      std::lock_guard<std::mutex> hold(m_f.lock);
      function = m_f.app;
      user = m_f.appUser;
    }
    if (function) function(peer, user, event);
  }
  Functions& m_f;
};

// A direct message queued for a synchronous bus's thread, with its text
// copied. Posted before the peer can be released (the bus posts that after
// every call about the peer), so the peer is valid when it runs.
class QueuedDirectMessage : public ZarnSynchroCallback {
 public:
  QueuedDirectMessage(Functions& f, ZarnApplication* peer, int id, const char* text)
      : ZarnSynchroCallback(peer), m_f(f), m_id(id), m_text(text ? text : "") {}
  void Deliver() override {
    ZarnDirectMessageFunction function;
    void* user;
    {
      std::lock_guard<std::mutex> hold(m_f.lock);
      function = m_f.direct;
      user = m_f.directUser;
    }
    if (function) function(m_app, user, m_id, m_text.c_str());
  }

 private:
  Functions& m_f;
  int m_id;
  std::string m_text;
};

class DirectAdaptor : public ZarnDirectMessageCallback {
 public:
  DirectAdaptor(Functions& f, bool synchronous) : m_f(f), m_synchronous(synchronous) {}
  void OnDirectMessage(ZarnApplication* peer, int id, const char* text) override {
    if (m_synchronous) {
      // The bus calls direct-message callbacks on its reader threads in
      // both modes; a synchronous C bus runs them on its own thread, like
      // every other callback but the die one.
      if (ZarnSynchroWnd* window = ZarnSynchroWnd::Instance())
        window->PostCallback(new QueuedDirectMessage(m_f, peer, id, text));
      return;
    }
    ZarnDirectMessageFunction function;
    void* user;
    {
      std::lock_guard<std::mutex> hold(m_f.lock);
      function = m_f.direct;
      user = m_f.directUser;
    }
    if (function) function(peer, user, id, text);
  }

 private:
  Functions& m_f;
  bool m_synchronous;
};

class DieAdaptor : public ZarnDieCallback {
 public:
  explicit DieAdaptor(Functions& f) : m_f(f) {}
  bool OnDie(ZarnApplication* peer, int id, const char* text) override {
    ZarnDieFunction function;
    void* user;
    {
      std::lock_guard<std::mutex> hold(m_f.lock);
      function = m_f.die;
      user = m_f.dieUser;
    }
    // The bus traces a refusal.
    return !function || function(peer, user, id, text ? text : "") != 0;
  }

 private:
  Functions& m_f;
};

}  // namespace

// ZarnBus: the bus and everything made for it; the adaptors outlive the
// bus, which is deleted first.
struct ZarnBus {
  explicit ZarnBus(bool synchronous) : direct(functions, synchronous), synchronous(synchronous) {}

  Functions functions;
  ApplicationAdaptor app{functions};
  DirectAdaptor direct;
  DieAdaptor die{functions};
  bool synchronous;
  Zarn* bus = nullptr;  // owned

  // Adaptors of the bindings: the bus keeps pointers to them (removed ones
  // too, which a reader thread may still be calling), so they go with it.
  std::mutex bindingsLock;  // guards bindings
  std::vector<std::unique_ptr<ZarnMessageFunctionCallback>> bindings;
};

extern "C" {

ZarnBus* ZarnBusCreate(const char* name, const char* ready, int delivery) {
  if (delivery != ZARN_DELIVERY_THREADS && delivery != ZARN_DELIVERY_SYNCHRONOUS) {
    ZarnTrace("ZarnBusCreate: unknown delivery %d, no bus made\n", delivery);
    return nullptr;
  }
  const bool synchronous = delivery == ZARN_DELIVERY_SYNCHRONOUS;
  std::unique_lock<std::mutex> hold(zarn_capi::SynchronousBusLock(), std::defer_lock);
  if (synchronous) {
    hold.lock();
    if (ZarnSynchroWnd::Instance() != nullptr) {
      ZarnTrace("ZarnBusCreate: a synchronous bus exists already, no bus made\n");
      return nullptr;
    }
  }
  std::unique_ptr<ZarnBus> handle(new (std::nothrow) ZarnBus(synchronous));
  if (!handle) return nullptr;
  handle->bus =
      new (std::nothrow) Zarn(name ? name : "", ready ? ready : "", &handle->app, synchronous);
  if (!handle->bus) return nullptr;
  if (handle->bus->GetApplicationPort() == 0) {
    ZarnTrace("ZarnBusCreate: no listening port, no bus made\n");
    delete handle->bus;
    return nullptr;
  }
  handle->bus->BindDirectMsg(&handle->direct);
  handle->bus->BindDieMsg(&handle->die);
  return handle.release();
}

void ZarnBusDestroy(ZarnBus* bus) {
  if (!bus) return;
  {
    std::unique_lock<std::mutex> hold(zarn_capi::SynchronousBusLock(), std::defer_lock);
    if (bus->synchronous) hold.lock();
    delete bus->bus;
  }
  delete bus;
}

unsigned ZarnBusGetPort(ZarnBus* bus) { return bus ? bus->bus->GetApplicationPort() : 0; }

void ZarnBusStart(ZarnBus* bus, const char* domain) {
  if (bus) bus->bus->start(domain);
}

void ZarnBusStop(ZarnBus* bus) {
  if (bus) bus->bus->stop();
}

void ZarnBusClasses(ZarnBus* bus, int count, const char** list) {
  if (bus) bus->bus->Classes(count, list);
}

void ZarnBusSetApplicationCallback(ZarnBus* bus, ZarnApplicationFunction callback, void* user) {
  if (!bus) return;
  std::lock_guard<std::mutex> hold(bus->functions.lock);
  bus->functions.app = callback;
  bus->functions.appUser = user;
}

void ZarnBusSetDirectMsgCallback(ZarnBus* bus, ZarnDirectMessageFunction callback, void* user) {
  if (!bus) return;
  std::lock_guard<std::mutex> hold(bus->functions.lock);
  bus->functions.direct = callback;
  bus->functions.directUser = user;
}

void ZarnBusSetDieCallback(ZarnBus* bus, ZarnDieFunction callback, void* user) {
  if (!bus) return;
  std::lock_guard<std::mutex> hold(bus->functions.lock);
  bus->functions.die = callback;
  bus->functions.dieUser = user;
}

int ZarnBusBindMsg(ZarnBus* bus, ZarnMessageFunction callback, void* user, const char* format,
                   ...) {
  if (!bus) return -1;
  char pattern[kFormatBuffer];
  va_list args;
  va_start(args, format);
  bool expanded = Expand(pattern, "ZarnBusBindMsg", format, args);
  va_end(args);
  if (!expanded) return -1;
  auto adaptor = std::unique_ptr<ZarnMessageFunctionCallback>(
      new (std::nothrow) ZarnMessageFunctionCallback(callback, user));
  if (!adaptor) return -1;
  ZarnMessageFunctionCallback* kept = adaptor.get();
  {
    std::lock_guard<std::mutex> hold(bus->bindingsLock);
    bus->bindings.push_back(std::move(adaptor));
  }
  // A refused pattern leaves its adaptor in the list, unused, until the
  // bus goes: cheaper than finding it again under the lock.
  return bus->bus->BindMsg(pattern, kept);
}

void ZarnBusUnbindMsg(ZarnBus* bus, int id) {
  if (bus) bus->bus->UnbindMsg(id);
}

int ZarnBusSendMsg(ZarnBus* bus, const char* format, ...) {
  if (!bus) return 0;
  char message[kFormatBuffer];
  va_list args;
  va_start(args, format);
  bool expanded = Expand(message, "ZarnBusSendMsg", format, args);
  va_end(args);
  if (!expanded) return 0;
  return bus->bus->SendMsg("%s", message);
}

void ZarnBusSendDirectMsg(ZarnBus* bus, ZarnApplication* peer, int id, const char* text) {
  if (bus) bus->bus->SendDirectMsg(peer, id, text);
}

void ZarnBusSendDieMsg(ZarnBus* bus, ZarnApplication* peer) {
  if (bus) bus->bus->SendDieMsg(peer);
}

ZarnPeerList* ZarnBusGetPeers(ZarnBus* bus) {
  if (!bus) return nullptr;
  std::vector<Zarn::PeerInfo> peers = bus->bus->GetPeers();
  // One block: the list, its entries, then the texts.
  const std::size_t align = alignof(ZarnPeerInfo);
  std::size_t entries = (sizeof(ZarnPeerList) + align - 1) / align * align;
  std::size_t size = entries + peers.size() * sizeof(ZarnPeerInfo);
  for (const Zarn::PeerInfo& p : peers) size += p.name.size() + 1 + p.host.size() + 1;
  char* block = static_cast<char*>(std::malloc(size));
  if (!block) return nullptr;
  auto* list = reinterpret_cast<ZarnPeerList*>(block);
  list->count = static_cast<int>(peers.size());
  list->peers = reinterpret_cast<ZarnPeerInfo*>(block + entries);
  char* text = block + entries + peers.size() * sizeof(ZarnPeerInfo);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    ZarnPeerInfo& info = list->peers[i];
    std::memcpy(text, peers[i].name.c_str(), peers[i].name.size() + 1);
    info.name = text;
    text += peers[i].name.size() + 1;
    std::memcpy(text, peers[i].host.c_str(), peers[i].host.size() + 1);
    info.host = text;
    text += peers[i].host.size() + 1;
    info.port = peers[i].port;
  }
  return list;
}

void ZarnFreePeers(ZarnPeerList* list) { std::free(list); }

}  // extern "C"
