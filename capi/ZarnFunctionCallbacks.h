// Adaptors that turn the C interface's plain functions into the bus's
// callback interfaces. Internal to the library.
#pragma once

#include "bus/ZarnCallbacks.h"
#include "capi/ZarnC.h"

// ZarnMessageFunctionCallback: OnMessage calls the C function with the peer,
// the user data and the captures. Made by ZarnBindMsg on the heap and never
// deleted (the bus does not own it; it must outlive the binding).
class ZarnMessageFunctionCallback : public ZarnMessageCallback {
 public:
  ZarnMessageFunctionCallback(ZarnMessageFunction function, void* user)
      : m_function(function), m_user(user) {}
  void OnMessage(ZarnApplication* peer, int argc, const char** argv) override {
    if (m_function) m_function(peer, m_user, argc, argv);
  }

 private:
  ZarnMessageFunction m_function;
  void* m_user;
};

// ZarnApplicationFunctionCallback: one plain function for connections and
// one for disconnections, each given the peer. Made once by ZarnInit.
class ZarnApplicationFunctionCallback : public ZarnApplicationCallback {
 public:
  typedef void (*PeerFunction)(ZarnApplication* peer);
  ZarnApplicationFunctionCallback(PeerFunction connected, PeerFunction disconnected)
      : m_connected(connected), m_disconnected(disconnected) {}
  void OnApplicationConnected(ZarnApplication* peer) override {
    if (m_connected) m_connected(peer);
  }
  void OnApplicationDisconnected(ZarnApplication* peer) override {
    if (m_disconnected) m_disconnected(peer);
  }

 private:
  PeerFunction m_connected;
  PeerFunction m_disconnected;
};
