// VantroClient: vantro's bus client, which joins the bus as "Vantro" and
// hands every key message to the key handler.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/Zarn.h"
#include "client/KeyHandler.h"
#include "client/VantroStatus.h"

namespace vantro {

// VantroMessageAdaptor: the message callback vantro binds; OnMessage passes
// the captures (target class, key tokens) to the key handler. Runs on the
// bus's reader threads. The handler must outlive it.
class VantroMessageAdaptor : public ZarnMessageCallback {
 public:
  explicit VantroMessageAdaptor(KeyHandler& handler) : m_handler(handler) {}
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override;

 private:
  KeyHandler& m_handler;
};

// VantroClient: owns its bus and its message adaptors. Created, bound,
// started and shut down on the main thread; the handler and the status
// must outlive the client.
class VantroClient : public ZarnApplicationCallback, public ZarnDieCallback {
 public:
  static const int kMaxBusAddress = 49;
  static const int kMaxClassPrefix = 35;

  // VantroClient: creates the bus (application "Vantro", ready message
  // "vantro READY", not synchronous), not yet started, for busAddress;
  // null or empty: ZARNBUS, else "127.255.255.255:2010". An address over 49
  // characters is refused with a trace line and the default used.
  // refuseDie: a peer's Die is refused (the bus keeps running) instead of
  // ending the process.
  VantroClient(const char* busAddress, KeyHandler& handler, VantroStatus& status,
               bool refuseDie = false);
  // ~VantroClient: the shutdown step, then releases the adaptors.
  ~VantroClient() override;
  VantroClient(const VantroClient&) = delete;
  VantroClient& operator=(const VantroClient&) = delete;

  // Bind: binds "vantro appli=(.*) string=(.*)" when classPrefix is null or
  // empty, else "^<prefix> appli=(.*) string=(.*)", with a new adaptor.
  // False, with a trace line, for a prefix over 35 characters, after a
  // shutdown, or when the bus refuses the pattern.
  bool Bind(const char* classPrefix);
  // Start: joins the bus on the address given at creation; the domain
  // joined goes to status. Bind first: a peer that meets vantro then has
  // its pattern with its introduction, so a message sent once the peer
  // reports vantro connected is not lost. Nothing after a shutdown.
  void Start();
  // Shutdown: cancels the key handler's typing, then deletes the bus, if
  // any (that stops it and closes every peer, bounded). Always succeeds;
  // later calls do nothing.
  void Shutdown();
  // Publish: sends line on the bus, nothing after the shutdown. Any
  // thread, the bus's reader threads included.
  void Publish(const char* line);

  // OnApplicationConnected, OnApplicationDisconnected: count the peers in
  // the status.
  void OnApplicationConnected(ZarnApplication*) override { m_status.PeerConnected(); }
  void OnApplicationDisconnected(ZarnApplication*) override { m_status.PeerDisconnected(); }
  // OnDie: bound only with refuseDie; refuses.
  bool OnDie(ZarnApplication*, int, const char*) override { return false; }

  // BusAddress: the domain the bus was started on; empty before Start.
  const char* BusAddress() const { return m_busAddress; }
  // Bus: the client's bus, null after Shutdown; owned by the client.
  Zarn* Bus() const { return m_bus; }

 private:
  std::string m_requested;  // the address Start joins; set by the constructor
  char m_busAddress[kMaxBusAddress + 1];
  std::mutex m_busLock;  // guards m_bus against Publish from the reader threads
  Zarn* m_bus;           // owned; changed on the main thread only
  KeyHandler& m_handler;
  VantroStatus& m_status;
  // Outlive the bus, which never deletes them.
  std::vector<std::unique_ptr<VantroMessageAdaptor>> m_adaptors;
};

}  // namespace vantro
