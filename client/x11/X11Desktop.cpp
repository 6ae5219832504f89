#include "client/x11/X11Desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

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
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ending = true;
    m_restoreWake.notify_all();
  }
  if (m_restorer.joinable()) m_restorer.join();
  if (m_display == nullptr) return;
  for (const Borrowed& b : m_borrowed) GiveBack(b);
  XCloseDisplay(m_display);
}

DesktopWindow X11Desktop::FindTopLevelWindow(const char* className, DesktopWindow skip) {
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
    if (client == 0 || client == skip) continue;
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

unsigned long X11Desktop::KeysymOfVirtualKey(unsigned char vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= kVkF1 && vk <= kVkF12) return XK_F1 + (vk - kVkF1);
  static const struct {
    unsigned char vk;
    unsigned long keysym;
  } kKeys[] = {
      {kVkBack, XK_BackSpace},
      {kVkTab, XK_Tab},
      {kVkReturn, XK_Return},
      {kVkShift, XK_Shift_L},
      {kVkControl, XK_Control_L},
      {kVkMenu, XK_Alt_L},
      {kVkAltGr, XK_ISO_Level3_Shift},
      {kVkEscape, XK_Escape},
      {kVkSpace, XK_space},
      {kVkPrior, XK_Prior},
      {kVkNext, XK_Next},
      {kVkEnd, XK_End},
      {kVkHome, XK_Home},
      {kVkLeft, XK_Left},
      {kVkUp, XK_Up},
      {kVkRight, XK_Right},
      {kVkDown, XK_Down},
      {kVkInsert, XK_Insert},
      {kVkDelete, XK_Delete},
      {kVkOem1, XK_semicolon},
      {kVkOemPlus, XK_equal},
      {kVkOemComma, XK_comma},
      {kVkOemMinus, XK_minus},
      {kVkOemPeriod, XK_period},
      {kVkOem2, XK_slash},
      {kVkOem3, XK_grave},
      {kVkOem4, XK_bracketleft},
      {kVkOem5, XK_backslash},
      {kVkOem6, XK_bracketright},
      {kVkOem7, XK_apostrophe},
  };
  for (const auto& k : kKeys)
    if (k.vk == vk) return k.keysym;
  return NoSymbol;
}

bool X11Desktop::LookUpKeysym(unsigned long keysym, unsigned* code, unsigned* shiftState) {
  *shiftState = 0;
  XkbDescPtr xkb =
      XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (xkb == nullptr) {
    // No keyboard extension: the core map, level of the first match.
    const KeyCode kc = XKeysymToKeycode(m_display, keysym);
    if (kc == 0) return false;
    *code = kc;
    if (XkbKeycodeToKeysym(m_display, kc, 0, 0) != keysym) *shiftState = kShiftShift;
    return true;
  }
  XkbStateRec state;
  const unsigned group = XkbGetState(m_display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  // The modifier the level-3 shift sets, from the map in force (Xlib's own
  // copy of it is not refreshed on a connection that reads no events).
  unsigned level3 = 0;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
    for (int i = 0; i < XkbKeyNumSyms(xkb, kc); ++i)
      if (XkbKeySymsPtr(xkb, kc)[i] == XK_ISO_Level3_Shift) level3 |= xkb->map->modmap[kc];
  const unsigned candidates[] = {0, ShiftMask, level3, ShiftMask | level3};
  bool found = false;
  for (unsigned m = 0; m < 4 && !found; ++m) {
    if (m >= 2 && level3 == 0) break;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc) {
      unsigned int consumed = 0;
      KeySym out = NoSymbol;
      if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(kc),
                              XkbBuildCoreState(candidates[m], group), &consumed, &out) &&
          out == keysym) {
        *code = static_cast<unsigned>(kc);
        if (candidates[m] & ShiftMask) *shiftState |= kShiftShift;
        if (m >= 2) *shiftState |= kShiftAltGr;
        found = true;
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

bool X11Desktop::FindCharacterKey(char32_t c, LayoutKey* key) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || c == 0) return false;
  const unsigned long legacy = xkb_utf32_to_keysym(static_cast<uint32_t>(c));
  const unsigned long unicode = 0x01000000ul | static_cast<unsigned long>(c);
  unsigned code = 0, shiftState = 0;
  if (!(legacy != NoSymbol && LookUpKeysym(legacy, &code, &shiftState)) &&
      !(unicode != legacy && c >= 0x100 && LookUpKeysym(unicode, &code, &shiftState)))
    return false;
  key->code = code;
  key->shiftState = shiftState;
  return true;
}

void X11Desktop::SendLayoutKey(unsigned code, bool down) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || !m_hasXTest || code == 0) return;
  XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
  XFlush(m_display);
}

void X11Desktop::SendKey(unsigned char virtualKey, bool down) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || !m_hasXTest) return;
  const KeySym keysym = KeysymOfVirtualKey(virtualKey);
  unsigned code = 0, shiftState = 0;
  if (keysym == NoSymbol || !LookUpKeysym(keysym, &code, &shiftState)) {
    ZarnTrace("Vantro: no key for virtual-key code 0x%02X, skipped\n", virtualKey);
    return;
  }
  XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
  XFlush(m_display);
}

unsigned X11Desktop::BorrowKeycode(unsigned long keysym) {
  for (Borrowed& b : m_borrowed)
    if (b.keysym == keysym) return b.code;
  XkbDescPtr xkb = XkbGetMap(m_display, XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return 0;
  unsigned spare = 0;
  // From the top: the low keycodes are the ones keyboards have.
  for (int kc = xkb->max_key_code; kc >= xkb->min_key_code && spare == 0; --kc) {
    bool empty = true;
    for (int i = 0; i < XkbKeyNumSyms(xkb, kc) && empty; ++i)
      empty = XkbKeySymsPtr(xkb, kc)[i] == NoSymbol;
    if (!empty) continue;
    bool taken = false;
    for (const Borrowed& b : m_borrowed) taken = taken || b.code == static_cast<unsigned>(kc);
    if (!taken) spare = static_cast<unsigned>(kc);
  }
  XkbFreeKeyboard(xkb, 0, True);
  if (spare == 0) {
    // All taken: the one least recently used that is not held down.
    Borrowed* oldest = nullptr;
    for (Borrowed& b : m_borrowed)
      if (!b.down && (oldest == nullptr || b.lastUse < oldest->lastUse)) oldest = &b;
    if (oldest == nullptr) return 0;
    spare = oldest->code;
    m_borrowed.erase(m_borrowed.begin() + (oldest - m_borrowed.data()));
  }
  // Both levels, so that Shift held (a capital, a digit) types it too.
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(m_display, static_cast<int>(spare), 2, syms, 1);
  XSync(m_display, False);
  m_borrowed.push_back({spare, keysym, false, std::chrono::steady_clock::now()});
  if (!m_restoring) {
    // A restorer that ended has left the lock for good: joining is quick.
    if (m_restorer.joinable()) m_restorer.join();
    m_restoring = true;
    m_restorer = std::thread([this] { RestoreLoop(); });
  }
  return spare;
}

void X11Desktop::GiveBack(const Borrowed& borrowed) {
  // A layout loaded meanwhile may have put a key of its own there.
  int perCode = 0;
  KeySym* now = XGetKeyboardMapping(m_display, static_cast<KeyCode>(borrowed.code), 1, &perCode);
  const bool ours = now != nullptr && perCode > 0 && now[0] == borrowed.keysym;
  if (now != nullptr) XFree(now);
  if (!ours) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(m_display, static_cast<int>(borrowed.code), 1, &none, 1);
  XSync(m_display, False);
}

void X11Desktop::SendUnlistedCharacter(char32_t c, bool down) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_display == nullptr || !m_hasXTest) return;
  unsigned long keysym = xkb_utf32_to_keysym(static_cast<uint32_t>(c));
  if (keysym == NoSymbol) keysym = 0x01000000ul | static_cast<unsigned long>(c);
  const unsigned code = BorrowKeycode(keysym);
  if (code == 0) {
    ZarnTrace("Vantro: no spare key for character U+%04X, skipped\n", static_cast<unsigned>(c));
    return;
  }
  for (Borrowed& b : m_borrowed) {
    if (b.code != code) continue;
    b.down = down;
    b.lastUse = std::chrono::steady_clock::now();
  }
  XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
  XFlush(m_display);
  m_restoreWake.notify_all();
}

void X11Desktop::RestoreLoop() {
  std::unique_lock<std::mutex> hold(m_lock);
  const auto settle = std::chrono::milliseconds(kSpareRestoreMs);
  // Ends once nothing is borrowed; the next borrow starts it again.
  while (!m_ending && !m_borrowed.empty()) {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + settle;
    for (size_t i = 0; i < m_borrowed.size();) {
      const Borrowed& b = m_borrowed[i];
      if (!b.down && now - b.lastUse >= settle) {
        GiveBack(b);
        m_borrowed.erase(m_borrowed.begin() + static_cast<long>(i));
        continue;
      }
      if (b.lastUse + settle < next) next = b.lastUse + settle;
      ++i;
    }
    if (!m_borrowed.empty()) m_restoreWake.wait_until(hold, next);
  }
  m_restoring = false;
}

}  // namespace vantro
