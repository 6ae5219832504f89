#include "client/x11/X11MainWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/x11/X11Desktop.h"

namespace vantro {

namespace {
// About the dialog's 56 by 23 units, the button's 53 by 14 at 1,4.
const int kWidth = 98;
const int kHeight = 40;
const int kButtonX = 2;
const int kButtonY = 7;
const int kButtonWidth = 92;
const int kButtonHeight = 25;
}  // namespace

X11MainWindow::X11MainWindow(const char* displayName)
    : m_displayName(displayName != nullptr ? displayName : "") {}

X11MainWindow::~X11MainWindow() { Destroy(); }

bool X11MainWindow::Create(std::function<void()> onDestroy) {
  if (m_display != nullptr) return false;
  InstallX11ErrorTrace();
  m_display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
  if (m_display == nullptr) {
    const char* name = m_displayName.empty() ? std::getenv("DISPLAY") : m_displayName.c_str();
    std::fprintf(stderr,
                 "vantro: cannot open the X display \"%s\"; vantro needs a graphical session "
                 "(set DISPLAY)\n",
                 name != nullptr ? name : "");
    return false;
  }
  m_onDestroy = std::move(onDestroy);
  const int screen = DefaultScreen(m_display);
  const unsigned long white = WhitePixel(m_display, screen);
  const unsigned long black = BlackPixel(m_display, screen);
  m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, kWidth, kHeight, 0,
                                 black, white);
  m_button = XCreateSimpleWindow(m_display, m_window, kButtonX, kButtonY, kButtonWidth,
                                 kButtonHeight, 1, black, white);
  XSelectInput(m_display, m_window, ExposureMask | KeyPressMask | StructureNotifyMask);
  XSelectInput(m_display, m_button,
               ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask);

  XStoreName(m_display, m_window, "Vantro");
  const char title[] = "Vantro";
  XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False),
                  XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), sizeof title - 1);
  char instance[] = "vantro";
  char className[] = "Vantro";
  XClassHint classHint = {instance, className};
  XSetClassHint(m_display, m_window, &classHint);

  XWMHints hints = {};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = IconicState;  // started minimised
  XSetWMHints(m_display, m_window, &hints);

  XSizeHints size = {};
  size.flags = PMinSize | PMaxSize;
  size.min_width = size.max_width = kWidth;
  size.min_height = size.max_height = kHeight;
  XSetWMNormalHints(m_display, m_window, &size);

  m_protocolsAtom = XInternAtom(m_display, "WM_PROTOCOLS", False);
  m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
  Atom deleteAtom = m_deleteAtom;
  XSetWMProtocols(m_display, m_window, &deleteAtom, 1);

  XMapSubwindows(m_display, m_window);
  XMapWindow(m_display, m_window);
  XFlush(m_display);
  return true;
}

void X11MainWindow::DrawButton() {
  GC gc = DefaultGC(m_display, DefaultScreen(m_display));
  XClearWindow(m_display, m_button);
  const char label[] = "Exit";
  XFontStruct* font = XQueryFont(m_display, XGContextFromGC(gc));
  int textWidth = 24, ascent = 10, underlineWidth = 6;
  if (font != nullptr) {
    textWidth = XTextWidth(font, label, 4);
    underlineWidth = XTextWidth(font, label, 1);
    ascent = font->ascent;
    XFreeFontInfo(nullptr, font, 1);
  }
  const int x = (kButtonWidth - textWidth) / 2;
  const int y = (kButtonHeight + ascent) / 2 - 1;
  XDrawString(m_display, m_button, gc, x, y, label, 4);
  // The E is the button's mnemonic, underlined as in the dialog's "&Exit".
  XDrawLine(m_display, m_button, gc, x, y + 2, x + underlineWidth - 1, y + 2);
  // The default button's heavier frame.
  XDrawRectangle(m_display, m_button, gc, 1, 1, kButtonWidth - 3, kButtonHeight - 3);
}

void X11MainWindow::RunLoop() {
  if (m_display == nullptr) return;
  for (;;) {
    XEvent event;
    XNextEvent(m_display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.window == m_button && event.xexpose.count == 0) DrawButton();
        break;
      case KeyPress: {
        KeySym keysym = XLookupKeysym(&event.xkey, 0);
        if (keysym == XK_Return || keysym == XK_KP_Enter) return;
        break;  // Escape and the rest do nothing
      }
      case ButtonPress:
        if (event.xbutton.window == m_button && event.xbutton.button == Button1)
          m_buttonHeld = true;
        break;
      case ButtonRelease:
        if (event.xbutton.window == m_button && event.xbutton.button == Button1 && m_buttonHeld) {
          m_buttonHeld = false;
          if (event.xbutton.x >= 0 && event.xbutton.y >= 0 && event.xbutton.x < kButtonWidth &&
              event.xbutton.y < kButtonHeight)
            return;
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == m_protocolsAtom && event.xclient.format == 32 &&
            static_cast<Atom>(event.xclient.data.l[0]) == m_deleteAtom)
          return;
        break;
      default:
        break;
    }
  }
}

void X11MainWindow::Destroy() {
  if (m_display == nullptr) return;
  XDestroyWindow(m_display, m_window);
  XCloseDisplay(m_display);
  m_display = nullptr;
  m_window = m_button = 0;
  std::function<void()> onDestroy = std::move(m_onDestroy);
  m_onDestroy = nullptr;
  if (onDestroy) onDestroy();
}

}  // namespace vantro
