// The four callback interfaces through which an application learns of bus
// events. Each is an abstract class without data, used through a pointer:
// the application derives from it and overrides its operations.
//
// Ownership: callback objects handed to the bus stay the application's; the
// bus never deletes them and they must outlive the bus. The bus deletes only
// the adaptors it makes itself, through the virtual destructor.
//
// Strings handed to a callback belong to the library and are valid only
// during the call; copy them to keep them.
#pragma once

#include "platform/export.h"

class ZarnApplication;

// ZarnApplicationCallback: connection events of peers. Called on the reader
// thread of the peer's connection (in synchronous mode, on the thread that
// created the bus, from its message dispatching).
class ZARN_EXPORT ZarnApplicationCallback {
 public:
  // OnApplicationConnected: the peer has sent all its initial patterns.
  virtual void OnApplicationConnected(ZarnApplication* peer) = 0;
  // OnApplicationDisconnected: a peer that had been reported connected has
  // closed its connection.
  virtual void OnApplicationDisconnected(ZarnApplication* peer) = 0;
  virtual ~ZarnApplicationCallback() {}
};

// ZarnMessageCallback: a peer sent a message matching the binding that holds
// this callback. argv holds the argc captured substrings, in the order of
// the pattern's capture groups; argc may be 0. Same threads as above.
class ZARN_EXPORT ZarnMessageCallback {
 public:
  // OnMessage: argv and its strings are valid only during the call.
  virtual void OnMessage(ZarnApplication* peer, int argc, const char** argv) = 0;
  virtual ~ZarnMessageCallback() {}
};

// ZarnDirectMessageCallback: a peer sent a direct message. Always called on
// the reader thread of the peer's connection, in both modes.
class ZARN_EXPORT ZarnDirectMessageCallback {
 public:
  // OnDirectMessage: id and text as received; text valid only during the call.
  virtual void OnDirectMessage(ZarnApplication* peer, int id, const char* text) = 0;
  virtual ~ZarnDirectMessageCallback() {}
};

// ZarnDieCallback: a peer asked this process to end. Always called on the
// reader thread of the peer's connection, in both modes.
class ZARN_EXPORT ZarnDieCallback {
 public:
  // OnDie: return true to let the process end, false to keep it running.
  virtual bool OnDie(ZarnApplication* peer, int id, const char* text) = 0;
  virtual ~ZarnDieCallback() {}
};
