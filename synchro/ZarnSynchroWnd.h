// Callback marshalling for a synchronous bus: calls that the bus makes on
// its socket threads are copied into pending-call objects, queued, and run
// later on the thread that created the bus, from that thread's
// window-message dispatching (GetMessageA / DispatchMessageA, or
// ZarnDispatchPendingMessages for an outside event loop).
//
// Lock order: m_queueLock is held while queued calls run, so any lock that a
// delivered callback takes comes after it. Whoever calls an adaptor (or
// PostCallback) must therefore hold no lock that such a callback may take,
// or a posting thread and the delivering thread wait on each other.
#pragma once

#include <atomic>
#include <deque>

#include "bus/ZarnCallbacks.h"
#include "platform/lock.h"
#include "platform/window.h"

// WM_ZARN_CB: the window message that asks the owner's thread to deliver
// the queued calls.
#define WM_ZARN_CB (WM_USER + 1001)

// ZarnSynchroCallback: one pending call. The queue that it is posted to owns
// it and destroys it with delete, through the virtual destructor, exactly
// once: after Deliver() has run on the owner's thread (at the end of that
// delivery run), or without Deliver() when the ZarnSynchroWnd goes with the
// call still queued.
//
// That makes the destructor the place to release whatever a call keeps
// alive: a subclass that does nothing in Deliver() and releases a resource
// in its destructor, posted after every call that needs that resource, frees
// it only once those calls were delivered or dropped (calls run and are
// destroyed in posting order). The destructor runs on the owner's thread
// without m_queueLock held, so it may wait for a thread that posts.
class ZarnSynchroCallback {
 public:
  explicit ZarnSynchroCallback(ZarnApplication* app = nullptr) : m_app(app) {}
  virtual ~ZarnSynchroCallback() {}
  ZarnSynchroCallback(const ZarnSynchroCallback&) = delete;
  ZarnSynchroCallback& operator=(const ZarnSynchroCallback&) = delete;

  // Deliver: runs the stored call and releases the argument copies the
  // object holds. Called once, on the owner's thread, m_queueLock held.
  virtual void Deliver() = 0;

 protected:
  ZarnApplication* m_app;  // the peer the call is about; not owned, never used here
};

// ZarnSynchroWnd: the hidden window and the queue of pending calls. One per
// process: the constructor makes it the instance that the adaptors post to,
// the destructor withdraws it. Built and destroyed on the thread whose
// message loop is to run the calls; it must outlive every thread that posts
// to it, and must not be destroyed from inside one of the calls it delivers.
class ZarnSynchroWnd {
 public:
  // ZarnSynchroWnd: registers the window class "ZarnSynchroClass", creates
  // the window on the calling thread and becomes the instance. A failed
  // registration or creation writes a warning and leaves an object whose
  // posts fail (m_hWnd null).
  ZarnSynchroWnd();
  // ~ZarnSynchroWnd: withdraws the instance, destroys the window (a
  // WM_ZARN_CB still queued for it is discarded; one already taken from the
  // queue reaches nothing), then destroys every call still queued without
  // delivering it.
  virtual ~ZarnSynchroWnd();
  ZarnSynchroWnd(const ZarnSynchroWnd&) = delete;
  ZarnSynchroWnd& operator=(const ZarnSynchroWnd&) = delete;

  // PostCallback: any thread. Takes ownership of call (null is ignored) and
  // queues it; posts WM_ZARN_CB when the queue was empty, so one message
  // stands for every call queued until the next delivery. When posting
  // fails the assertion check reports it and the call stays queued (it runs
  // only if a later WM_ZARN_CB comes, else it is dropped with the object).
  // Waits while a delivery runs.
  void PostCallback(ZarnSynchroCallback* call);

  // DeliverPending: on the window's thread (the window procedure calls it
  // for WM_ZARN_CB). Delivers every queued call, oldest first, holding
  // m_queueLock throughout, so posts from other threads wait and come with
  // the next WM_ZARN_CB; then, the lock released, destroys the delivered
  // calls in the same order. A call posted from this thread during a
  // delivery runs in the same one.
  void DeliverPending();

  // Instance: the live instance, or null when there is none; any thread.
  // The bus can post only while this is not null.
  static ZarnSynchroWnd* Instance() { return m_synchro.load(std::memory_order_acquire); }

  HWND m_hWnd;  // the hidden window; null when creating it failed. Read-only.

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  zarn_platform::CriticalSection m_queueLock;  // guards m_queue; held for a whole delivery
  std::deque<ZarnSynchroCallback*> m_queue;    // oldest first; owns the calls

  static std::atomic<ZarnSynchroWnd*> m_synchro;  // the process's instance
};

// ZarnSynchroMessageCallback: stands in for an application's message
// callback. The bus holds one (made with the application's callback, not
// owned, never null) and calls OnMessage on a reader thread; each call is
// queued as a new object of this class holding copies of the arguments.
// Deleting it through either base is fine.
class ZarnSynchroMessageCallback : public ZarnSynchroCallback, public ZarnMessageCallback {
 public:
  explicit ZarnSynchroMessageCallback(ZarnMessageCallback* target);
  // ~ZarnSynchroMessageCallback: releases argument copies still held.
  ~ZarnSynchroMessageCallback() override;

  // OnMessage: any thread. Copies app, argc and the argc strings of argv
  // (each up to its NUL) into a pending call and posts it to the instance;
  // the caller's strings may be reused on return. Without an instance the
  // call is dropped with a trace line.
  void OnMessage(ZarnApplication* app, int argc, const char** argv) override;

  // Deliver: calls the target's OnMessage with the copies (valid for the
  // whole call), then releases them.
  void Deliver() override;

 private:
  ZarnSynchroMessageCallback(ZarnMessageCallback* target, ZarnApplication* app, int argc,
                             const char** argv);
  void ReleaseArguments();

  ZarnMessageCallback* m_target;  // the application's callback; not owned
  int m_argc;                     // strings in m_argv; 0 in the adaptor the bus holds
  char** m_argv;                  // owned copies (one block holding array and texts)
};

// ZarnSynchroApplicationCallback: stands in for the application's
// connection callback, as above. m_event 0 is a connection, 1 a
// disconnection.
class ZarnSynchroApplicationCallback : public ZarnSynchroCallback, public ZarnApplicationCallback {
 public:
  explicit ZarnSynchroApplicationCallback(ZarnApplicationCallback* target);

  // OnApplicationConnected / OnApplicationDisconnected: any thread. Queue
  // the event for app; without an instance it is dropped with a trace line.
  void OnApplicationConnected(ZarnApplication* app) override;
  void OnApplicationDisconnected(ZarnApplication* app) override;

  // Deliver: event 0 calls the target's OnApplicationConnected, 1 its
  // OnApplicationDisconnected, any other value nothing.
  void Deliver() override;

 private:
  ZarnSynchroApplicationCallback(ZarnApplicationCallback* target, ZarnApplication* app, int event);
  void Queue(ZarnApplication* app, int event);

  ZarnApplicationCallback* m_target;  // the application's callback; not owned
  int m_event;                        // meaningful in queued calls only
};
