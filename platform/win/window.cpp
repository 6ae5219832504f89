#include "platform/window.h"

namespace {

// A message of the library's own, posted to the calling thread to mark
// where the queue ended when ZarnDispatchPendingMessages was called:
// posted messages come out in order, so everything before it was waiting.
UINT DispatchMark() {
  static const UINT mark = RegisterWindowMessageA("ZarnDispatchPendingMark");
  return mark;
}

bool IsMark(const MSG& m) {
  return m.hwnd == nullptr && m.message == DispatchMark() && m.message != 0;
}

}  // namespace

extern "C" {

int ZarnGetMessageQueueDescriptor(void) {
  return -1;  // Windows waits on queues with MsgWaitForMultipleObjects
}

int ZarnDispatchPendingMessages(int* exitCode) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
  const bool marked =
      DispatchMark() != 0 && PostThreadMessageA(GetCurrentThreadId(), DispatchMark(), 0, 0);
  int dispatched = 0;
  // Windows hands WM_QUIT out only once no posted message waits before it,
  // whichever filter asked: wherever it comes out, the loop is over.
  auto quit = [&]() {
    if (exitCode) *exitCode = static_cast<int>(m.wParam);
    if (marked) {  // the mark still waits only if the quit overtook it
      MSG rest;
      while (PeekMessageA(&rest, nullptr, DispatchMark(), DispatchMark(), PM_REMOVE)) {
      }
    }
    return -1;
  };
  // Sent and posted messages, up to the mark (or, when the mark could not
  // be posted, until none is left).
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
    if (IsMark(m)) break;
    if (m.message == WM_QUIT) return quit();
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ++dispatched;
  }
  // Keyboard and mouse input that waits, which Windows hands out only after
  // the posted messages.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
    if (m.message == WM_QUIT) return quit();
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ++dispatched;
  }
  // A quit request is reached once no other posted message waits before it
  // (those posted meanwhile wait for the next call, and so does the quit).
  if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_POSTMESSAGE) && m.message == WM_QUIT) {
    PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return quit();
  }
  // One repaint pass: WM_PAINT stays pending until it is handled.
  if (PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessageA(&m);
    ++dispatched;
  }
  return dispatched;
}

}  // extern "C"
