#include "client/VantroStatus.h"

namespace vantro {

void VantroStatus::SetDomain(const std::string& domain) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.domain = domain;
  }
  Changed();
}

void VantroStatus::PeerConnected() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_values.peers;
  }
  Changed();
}

void VantroStatus::PeerDisconnected() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_values.peers > 0) --m_values.peers;
  }
  Changed();
}

void VantroStatus::SetLastMessage(const std::string& targetClass, int tokens, bool found) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.lastTarget = targetClass;
    m_values.lastTokens = tokens;
    m_values.lastFound = found;
    ++m_values.messages;
  }
  Changed();
}

VantroStatus::Snapshot VantroStatus::Get() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_values;
}

std::string VantroStatus::Lines(const Snapshot& s) {
  std::string text = "Bus: " + (s.domain.empty() ? std::string("-") : s.domain) + "\n";
  text += "Peers: " + std::to_string(s.peers) + "\n";
  if (s.messages == 0) {
    text += "Last: none";
  } else {
    text += "Last: " + s.lastTarget + ", " + std::to_string(s.lastTokens) +
            (s.lastTokens == 1 ? " token" : " tokens");
    if (!s.lastFound) text += " (no window)";
  }
  return text;
}

void VantroStatus::SetListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(m_listenerLock);
  m_listener = std::move(listener);
}

void VantroStatus::Changed() {
  std::lock_guard<std::mutex> hold(m_listenerLock);
  if (m_listener) m_listener();
}

}  // namespace vantro
