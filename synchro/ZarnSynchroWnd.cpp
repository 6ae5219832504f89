#include "synchro/ZarnSynchroWnd.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/trace.h"

std::atomic<ZarnSynchroWnd*> ZarnSynchroWnd::m_synchro{nullptr};

namespace {

const char kClassName[] = "ZarnSynchroClass";
const char kWarning[] = "Warning: unable to create Zarn Synchro notify window!\n";

// Taken by the window procedure around a delivery and by the destructor
// while it withdraws the instance, so that a delivery never starts on an
// instance being destroyed. Before m_queueLock in the lock order.
std::recursive_mutex g_instanceGate;

}  // namespace

ZarnSynchroWnd::ZarnSynchroWnd() : m_hWnd(nullptr) {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = &ZarnSynchroWnd::WindowProc;
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) ZarnTrace("%s", kWarning);
  m_hWnd = CreateWindowExA(0, kClassName, "Zarn Synchro Notification Sink", 0, 0, 0, 0, 0, nullptr,
                           nullptr, nullptr, nullptr);
  if (!m_hWnd) ZarnTrace("%s", kWarning);
  // Published last, so that a thread that finds the instance finds it whole.
  m_synchro.store(this, std::memory_order_release);
}

ZarnSynchroWnd::~ZarnSynchroWnd() {
  {
    std::lock_guard<std::recursive_mutex> gate(g_instanceGate);
    ZarnSynchroWnd* self = this;
    m_synchro.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }
  // Destroying the window discards a WM_ZARN_CB still queued for it; a copy
  // already taken from the queue no longer reaches the procedure.
  if (m_hWnd) DestroyWindow(m_hWnd);
  UnregisterClassA(kClassName, nullptr);
  std::deque<ZarnSynchroCallback*> dropped;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_queueLock);
    dropped.swap(m_queue);
  }
  for (ZarnSynchroCallback* call : dropped) delete call;
}

void ZarnSynchroWnd::PostCallback(ZarnSynchroCallback* call) {
  if (!call) return;
  std::lock_guard<zarn_platform::CriticalSection> hold(m_queueLock);
  if (m_queue.empty()) {
    ZarnSynchroWnd* synchro = m_synchro.load(std::memory_order_acquire);
    bool posted = synchro && PostMessageA(synchro->m_hWnd, WM_ZARN_CB, 0, 0);
    ZARN_ASSERT_TEXT(posted, "PostMessage(m_synchro->m_hWnd, WM_ZARN_CB, 0, 0 )");
  }
  m_queue.push_back(call);
}

void ZarnSynchroWnd::DeliverPending() {
  std::vector<ZarnSynchroCallback*> delivered;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_queueLock);
    // Taken off the queue before it runs: a callback that pumps messages
    // itself (a modal loop) then delivers only the calls after it.
    while (!m_queue.empty()) {
      ZarnSynchroCallback* call = m_queue.front();
      m_queue.pop_front();
      call->Deliver();
      delivered.push_back(call);
    }
  }
  // Destroyed once the lock is free: a call's destructor may wait for a
  // thread (a peer's reader ending) that is itself waiting to post.
  for (ZarnSynchroCallback* call : delivered) delete call;
}

LRESULT CALLBACK ZarnSynchroWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_ZARN_CB) return DefWindowProcA(hwnd, message, wParam, lParam);
  std::lock_guard<std::recursive_mutex> gate(g_instanceGate);
  // Only the live instance's own window delivers: a message meant for an
  // instance that is gone reaches nothing.
  ZarnSynchroWnd* synchro = m_synchro.load(std::memory_order_acquire);
  if (synchro && synchro->m_hWnd == hwnd) synchro->DeliverPending();
  return 0;
}
