// The window-message facility over threads, a mutex per queue and a pipe
// per queue for outside event loops.
#include "platform/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Windows refuses posts to a queue that holds this many messages.
constexpr std::size_t kMaxQueuedMessages = 10000;

HWND const kOnlyThreadMessages = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct Queue {
  Queue() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      readFd = fds[0];
      writeFd = fds[1];
    }
  }
  ~Queue() {
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Keeps the pipe holding one byte exactly while something waits. Called
  // with `lock` held after every change.
  void UpdateSignal() {
    bool want = !messages.empty() || quitPending;
    if (want == signalled || writeFd < 0) return;
    char byte = 1;
    ssize_t n;
    if (want) {
      do n = write(writeFd, &byte, 1);
      while (n < 0 && errno == EINTR);
    } else {
      do n = read(readFd, &byte, 1);
      while (n < 0 && errno == EINTR);
    }
    if (n == 1) signalled = want;
  }

  std::mutex lock;                // guards messages, quitPending, quitCode, closed, signalled
  std::condition_variable ready;  // a message or a quit request arrived
  std::deque<MSG> messages;
  bool quitPending = false;
  int quitCode = 0;
  bool closed = false;     // its thread has ended: nothing more is taken
  bool signalled = false;  // the pipe holds its byte
  int readFd = -1;
  int writeFd = -1;
};

struct Window {
  WNDPROC proc = nullptr;
  std::string className;
  std::shared_ptr<Queue> queue;  // the owning thread's
  bool destroying = false;       // inside DestroyWindow's WM_DESTROY
};

// Process-wide tables. `lock` is taken before any Queue::lock, never after.
struct Registry {
  std::mutex lock;  // guards classes, windows, nextHandle, nextAtom
  std::map<std::string, WNDPROC> classes;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  uintptr_t nextHandle = 0x10000;  // handles are never reused
  ATOM nextAtom = 0xC000;
};

// Never destroyed, so that threads ending during exit still find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The calling thread's queue, made on first use; when the thread ends its
// windows go and posts to them fail.
struct ThreadQueue {
  std::shared_ptr<Queue> queue;
  ~ThreadQueue() {
    if (!queue) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> holdRegistry(r.lock);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->queue == queue)
        it = r.windows.erase(it);
      else
        ++it;
    }
    std::lock_guard<std::mutex> holdQueue(queue->lock);
    queue->closed = true;
    queue->messages.clear();
    queue->quitPending = false;
    queue->UpdateSignal();
  }
};

thread_local ThreadQueue t_thread;

Queue& CurrentQueue() {
  if (!t_thread.queue) t_thread.queue = std::make_shared<Queue>();
  return *t_thread.queue;
}

uintptr_t Key(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// The window of this handle if the calling thread owns it. Registry lock held.
Window* OwnWindowLocked(Registry& r, HWND hwnd) {
  auto it = r.windows.find(Key(hwnd));
  if (it == r.windows.end() || !t_thread.queue || it->second->queue != t_thread.queue)
    return nullptr;
  return it->second.get();
}

DWORD Now() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool InRange(UINT message, UINT minFilter, UINT maxFilter) {
  if (minFilter == 0 && maxFilter == 0) return true;
  return message >= minFilter && message <= maxFilter;
}

bool Passes(const MSG& m, HWND hwnd, UINT minFilter, UINT maxFilter) {
  if (hwnd == kOnlyThreadMessages) {
    if (m.hwnd) return false;
  } else if (hwnd && m.hwnd != hwnd) {
    return false;
  }
  return InRange(m.message, minFilter, maxFilter);
}

enum class Taken { kNothing, kMessage, kQuit };

// Takes the first message that passes the filters, else the quit request.
// Queue lock held.
Taken TakeLocked(Queue& q, MSG* msg, HWND hwnd, UINT minFilter, UINT maxFilter, bool remove) {
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!Passes(*it, hwnd, minFilter, maxFilter)) continue;
    *msg = *it;
    if (remove) {
      q.messages.erase(it);
      q.UpdateSignal();
    }
    return Taken::kMessage;
  }
  if (q.quitPending && InRange(WM_QUIT, minFilter, maxFilter)) {
    std::memset(msg, 0, sizeof *msg);
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    msg->time = Now();
    if (remove) {
      q.quitPending = false;
      q.UpdateSignal();
    }
    return Taken::kQuit;
  }
  return Taken::kNothing;
}

// A filter naming a window must name one of this thread's.
bool FilterValid(HWND hwnd) {
  if (!hwnd || hwnd == kOnlyThreadMessages) return true;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return OwnWindowLocked(r, hwnd) != nullptr;
}

bool Push(Queue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.closed || q.messages.size() >= kMaxQueuedMessages) return false;
  MSG m;
  std::memset(&m, 0, sizeof m);
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = Now();
  q.messages.push_back(m);
  q.UpdateSignal();
  q.ready.notify_one();
  return true;
}

}  // namespace

extern "C" {

ATOM ZarnRegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.classes.emplace(wc->lpszClassName, wc->lpfnWndProc).second) return 0;
  ATOM atom = r.nextAtom++;
  if (r.nextAtom == 0) r.nextAtom = 0xC000;
  return atom;
}

BOOL ZarnUnregisterClassA(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.classes.find(className);
  if (it == r.classes.end()) return FALSE;
  for (const auto& w : r.windows)
    if (w.second->className == className) return FALSE;
  r.classes.erase(it);
  return TRUE;
}

HWND ZarnCreateWindowExA(DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int, HWND, HMENU,
                         HINSTANCE, LPVOID) {
  if (!className) return nullptr;
  CurrentQueue();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto cls = r.classes.find(className);
  if (cls == r.classes.end()) return nullptr;
  auto w = std::make_shared<Window>();
  w->proc = cls->second;
  w->className = className;
  w->queue = t_thread.queue;
  uintptr_t key = r.nextHandle;
  r.nextHandle += 4;
  r.windows.emplace(key, std::move(w));
  return reinterpret_cast<HWND>(key);
}

BOOL ZarnDestroyWindow(HWND hwnd) {
  Registry& r = TheRegistry();
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    Window* w = OwnWindowLocked(r, hwnd);
    if (!w || w->destroying) return FALSE;
    w->destroying = true;
    proc = w->proc;
  }
  // Only this thread can remove its window, so the handle stays valid here.
  proc(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> holdRegistry(r.lock);
  auto it = r.windows.find(Key(hwnd));
  if (it == r.windows.end()) return FALSE;
  std::shared_ptr<Queue> q = it->second->queue;
  r.windows.erase(it);
  // Posts take the registry lock first, so none can slip in after this.
  std::lock_guard<std::mutex> holdQueue(q->lock);
  for (auto m = q->messages.begin(); m != q->messages.end();) {
    if (m->hwnd == hwnd)
      m = q->messages.erase(m);
    else
      ++m;
  }
  q->UpdateSignal();
  return TRUE;
}

BOOL ZarnIsWindow(HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.windows.count(Key(hwnd)) ? TRUE : FALSE;
}

BOOL ZarnPostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return Push(CurrentQueue(), nullptr, message, wParam, lParam) ? TRUE : FALSE;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.windows.find(Key(hwnd));
  if (it == r.windows.end()) return FALSE;
  return Push(*it->second->queue, hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL ZarnGetMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter) {
  if (!msg || !FilterValid(hwnd)) return -1;
  Queue& q = CurrentQueue();
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    Taken t = TakeLocked(q, msg, hwnd, minFilter, maxFilter, true);
    if (t == Taken::kMessage) return TRUE;
    if (t == Taken::kQuit) return FALSE;
    q.ready.wait(hold);
  }
}

BOOL ZarnPeekMessageA(LPMSG msg, HWND hwnd, UINT minFilter, UINT maxFilter, UINT removeMsg) {
  if (!msg || !FilterValid(hwnd)) return FALSE;
  Queue& q = CurrentQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  bool remove = (removeMsg & PM_REMOVE) != 0;
  return TakeLocked(q, msg, hwnd, minFilter, maxFilter, remove) != Taken::kNothing ? TRUE : FALSE;
}

BOOL ZarnTranslateMessage(const MSG*) { return FALSE; }

LRESULT ZarnDispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC proc;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    Window* w = OwnWindowLocked(r, msg->hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT ZarnDefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) ZarnDestroyWindow(hwnd);
  return 0;
}

void ZarnPostQuitMessage(int exitCode) {
  Queue& q = CurrentQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.quitPending = true;
  q.quitCode = exitCode;
  q.UpdateSignal();
  q.ready.notify_one();
}

int ZarnGetMessageQueueDescriptor(void) { return CurrentQueue().readFd; }

int ZarnDispatchPendingMessages(int* exitCode) {
  Queue& q = CurrentQueue();
  std::size_t waiting;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    waiting = q.messages.size();
  }
  int dispatched = 0;
  for (std::size_t i = 0; i < waiting; ++i) {
    MSG m;
    Taken t;
    {
      std::lock_guard<std::mutex> hold(q.lock);
      t = TakeLocked(q, &m, nullptr, 0, 0, true);
    }
    if (t == Taken::kNothing) break;
    if (t == Taken::kQuit) {
      if (exitCode) *exitCode = static_cast<int>(m.wParam);
      return -1;
    }
    ZarnDispatchMessageA(&m);
    ++dispatched;
  }
  // A quit request is reached once nothing else waits before it.
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.quitPending && q.messages.empty()) {
    MSG m;
    TakeLocked(q, &m, nullptr, 0, 0, true);
    if (exitCode) *exitCode = static_cast<int>(m.wParam);
    return -1;
  }
  return dispatched;
}

}  // extern "C"
