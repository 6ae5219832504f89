#include "client/x11/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "platform/trace.h"

namespace vantro {

namespace {

int TraceXError(Display* display, XErrorEvent* error) {
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  ZarnTrace("Vantro: X error %s (request %d, resource 0x%lx)\n", text, error->request_code,
            error->resourceid);
  return 0;
}

bool HasClass(Display* display, Window window, const char* className, bool* hasWmClass) {
  XClassHint hint = {nullptr, nullptr};
  *hasWmClass = XGetClassHint(display, window, &hint) != 0;
  if (!*hasWmClass) return false;
  const bool same = (hint.res_name != nullptr && SameClassName(hint.res_name, className)) ||
                    (hint.res_class != nullptr && SameClassName(hint.res_class, className));
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return same;
}

// The window of that class at or below window; a window with a WM_CLASS of
// another class ends its branch (it is a client, and clients are top-level).
// Window-manager frames nest a few levels at most.
Window FindClient(Display* display, Window window, const char* className, int depth) {
  bool hasWmClass = false;
  if (HasClass(display, window, className, &hasWmClass)) return window;
  if (hasWmClass || depth == 0) return 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = count; i > 0 && found == 0; --i)
    found = FindClient(display, children[i - 1], className, depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

void InstallX11ErrorTrace() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(TraceXError);
  });
}

X11Desktop::X11Desktop(const char* displayName) {
  InstallX11ErrorTrace();
  m_display = XOpenDisplay(displayName);
  if (m_display == nullptr) {
    ZarnTrace("Vantro: cannot open the X display %s\n",
              displayName != nullptr ? displayName : "(DISPLAY)");
    return;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  m_hasXTest = XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor) != 0;
  if (!m_hasXTest) ZarnTrace("Vantro: the X server has no XTest extension, no key can be sent\n");
}

X11Desktop::~X11Desktop() {
  if (m_display != nullptr) XCloseDisplay(m_display);
}

DesktopWindow X11Desktop::FindTopLevelWindow(const char* className) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr) return 0;
  Window root = DefaultRootWindow(m_display);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count)) return 0;
  // Toolkits keep unmapped windows of the application's class (a client
  // leader, for one), which must not win over the window the user sees:
  // a viewable window first, then one a window manager has iconified
  // (it carries WM_STATE), then any other; within each, the topmost.
  // XQueryTree lists children bottom first.
  const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
  Window best = 0;
  int bestRank = 3;
  for (unsigned int i = count; i > 0 && bestRank > 0; --i) {
    const Window client = FindClient(m_display, children[i - 1], className, 3);
    if (client == 0) continue;
    int rank = 2;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_display, client, &attributes) &&
        attributes.map_state == IsViewable) {
      rank = 0;
    } else {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(m_display, client, wmState, 0, 1, False, AnyPropertyType, &type,
                             &format, &items, &after, &data) == Success &&
          type != 0)
        rank = 1;
      if (data != nullptr) XFree(data);
    }
    if (rank < bestRank) {
      best = client;
      bestRank = rank;
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

bool X11Desktop::WindowManagerRuns() {
  Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool runs = false;
  if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False, XA_WINDOW,
                         &type, &format, &items, &after, &data) == Success &&
      type == XA_WINDOW && items == 1)
    runs = true;
  if (data != nullptr) XFree(data);
  return runs;
}

void X11Desktop::BringForward(DesktopWindow handle) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || handle == 0) return;
  const Window window = static_cast<Window>(handle);
  XMapRaised(m_display, window);
  if (WindowManagerRuns()) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, DefaultRootWindow(m_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  // A window manager maps an iconified window in its own time; focus can
  // only go to a viewable window.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes)) return;  // gone
    if (attributes.map_state == IsViewable) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ZarnTrace("Vantro: window 0x%lx did not become viewable, focus not given\n", window);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
  XSync(m_display, False);
}

unsigned char X11Desktop::VirtualKeyOf(char c) { return UsLayoutVirtualKey(c); }

unsigned long X11Desktop::KeysymOfVirtualKey(unsigned char vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  switch (vk) {
    case kVkBack:
      return XK_BackSpace;
    case kVkTab:
      return XK_Tab;
    case kVkReturn:
      return XK_Return;
    case kVkShift:
      return XK_Shift_L;
    case kVkControl:
      return XK_Control_L;
    case kVkMenu:
      return XK_Alt_L;
    case kVkEscape:
      return XK_Escape;
    case kVkSpace:
      return XK_space;
    case kVkOem1:
      return XK_semicolon;
    case kVkOemPlus:
      return XK_equal;
    case kVkOemComma:
      return XK_comma;
    case kVkOemMinus:
      return XK_minus;
    case kVkOemPeriod:
      return XK_period;
    case kVkOem2:
      return XK_slash;
    case kVkOem3:
      return XK_grave;
    case kVkOem4:
      return XK_bracketleft;
    case kVkOem5:
      return XK_backslash;
    case kVkOem6:
      return XK_bracketright;
    case kVkOem7:
      return XK_apostrophe;
    default:
      return NoSymbol;
  }
}

void X11Desktop::SendKey(unsigned char virtualKey, bool down) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || !m_hasXTest) return;
  const KeySym keysym = KeysymOfVirtualKey(virtualKey);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
  if (keycode == 0) {
    ZarnTrace("Vantro: no key for virtual-key code 0x%02X, skipped\n", virtualKey);
    return;
  }
  XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
  XFlush(m_display);
}

}  // namespace vantro
