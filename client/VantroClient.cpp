#include "client/VantroClient.h"

#include <cstdio>
#include <cstring>

#include "client/VantroOptions.h"
#include "platform/trace.h"

namespace vantro {

void VantroMessageAdaptor::OnMessage(ZarnApplication*, int argc, const char** argv) {
  m_handler.OnMessage(argc, argv);
}

VantroClient::VantroClient(const char* busAddress, KeyHandler& handler, VantroStatus& status,
                           bool refuseDie)
    : m_bus(nullptr), m_handler(handler), m_status(status) {
  m_busAddress[0] = '\0';
  const char* address = busAddress != nullptr ? busAddress : "";
  if (std::strlen(address) > static_cast<size_t>(kMaxBusAddress)) {
    ZarnTrace("Vantro: bus address of %lu characters refused (at most %d), using %s\n",
              static_cast<unsigned long>(std::strlen(address)), kMaxBusAddress, kDefaultBusAddress);
    address = kDefaultBusAddress;
  }
  m_requested = address;
  char ready[100];
  std::snprintf(ready, sizeof ready, "%s READY", "vantro");
  m_bus = new Zarn("Vantro", ready, this, false);
  if (refuseDie) m_bus->BindDieMsg(this);
}

void VantroClient::Start() {
  if (m_bus == nullptr) return;
  m_bus->stop();
  // An empty domain lets the bus take ZARNBUS, else its default.
  m_bus->start(m_requested.c_str());
  std::snprintf(m_busAddress, sizeof m_busAddress, "%s", m_bus->GetDomain(nullptr));
  m_status.SetDomain(m_busAddress);
}

VantroClient::~VantroClient() { Shutdown(); }

bool VantroClient::Bind(const char* classPrefix) {
  if (m_bus == nullptr) return false;
  char pattern[60];
  if (classPrefix == nullptr || classPrefix[0] == '\0') {
    std::snprintf(pattern, sizeof pattern, "vantro appli=(.*) string=(.*)");
  } else {
    if (std::strlen(classPrefix) > static_cast<size_t>(kMaxClassPrefix)) {
      ZarnTrace("Vantro: class prefix of %lu characters refused (at most %d)\n",
                static_cast<unsigned long>(std::strlen(classPrefix)), kMaxClassPrefix);
      return false;
    }
    std::snprintf(pattern, sizeof pattern, "^%s appli=(.*) string=(.*)", classPrefix);
  }
  m_adaptors.emplace_back(new VantroMessageAdaptor(m_handler));
  return m_bus->BindMsg(pattern, m_adaptors.back().get()) >= 0;
}

void VantroClient::Publish(const char* line) {
  // SendMsg only queues; holding the lock over it keeps the bus alive.
  std::lock_guard<std::mutex> hold(m_busLock);
  if (m_bus != nullptr) m_bus->SendMsg("%s", line);
}

void VantroClient::Shutdown() {
  // Keys being typed stop first: the bus's threads then leave the handler
  // at once, and deleting the bus is not held up by them.
  if (m_bus != nullptr) m_handler.Cancel();
  Zarn* bus = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_busLock);
    bus = m_bus;
    m_bus = nullptr;
  }
  delete bus;
}

}  // namespace vantro
