// VantroStatus: what vantro's window shows (the bus domain, the peers
// connected, the last key message), kept up to date by the bus client and
// the key handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vantro {

// VantroStatus: thread-safe; the bus's reader threads update it while the
// window's thread reads it. The listener is told of every change.
class VantroStatus {
 public:
  // Snapshot: the values at one moment.
  struct Snapshot {
    std::string domain;      // the bus domain, empty before the bus starts
    int peers = 0;           // peers connected (introduced) now
    std::string lastTarget;  // the target class of the last key message
    int lastTokens = 0;      // the key tokens it held
    bool lastFound = false;  // whether its window was found
    int messages = 0;        // key messages handled so far
  };

  VantroStatus() = default;
  VantroStatus(const VantroStatus&) = delete;
  VantroStatus& operator=(const VantroStatus&) = delete;

  void SetDomain(const std::string& domain);
  // PeerConnected, PeerDisconnected: one peer more or less.
  void PeerConnected();
  void PeerDisconnected();
  // SetLastMessage: a key message for targetClass with that many tokens.
  void SetLastMessage(const std::string& targetClass, int tokens, bool found);
  Snapshot Get() const;
  // Lines: the snapshot as the window shows it, one text per line.
  static std::string Lines(const Snapshot& s);

  // SetListener: called (on the thread that made the change, with no lock
  // of the status held) after each change; null removes it. Returns once
  // no call of the previous listener runs, so its owner may then go. The
  // listener must not call SetListener.
  void SetListener(std::function<void()> listener);

 private:
  void Changed();

  mutable std::mutex m_lock;  // guards m_values; innermost
  Snapshot m_values;
  std::mutex m_listenerLock;  // guards m_listener and is held while it runs
  std::function<void()> m_listener;
};

}  // namespace vantro
