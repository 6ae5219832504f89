#include "client/x11/X11MainWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/x11/X11Desktop.h"

namespace vantro {

namespace {
// Three lines of status above the Exit button.
const int kWidth = 260;
const int kHeight = 96;
const int kTextX = 8;
const int kLineHeight = 16;
const int kButtonX = 84;
const int kButtonY = 62;
const int kButtonWidth = 92;
const int kButtonHeight = 25;
}  // namespace

X11MainWindow::X11MainWindow(const char* displayName)
    : m_displayName(displayName != nullptr ? displayName : "") {}

X11MainWindow::~X11MainWindow() { Destroy(); }

bool X11MainWindow::Create(VantroStatus& status, std::function<void(DesktopWindow)> onCreated,
                           std::function<void()> onDestroy) {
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
  // Known as vantro's own before it has the class a message could name.
  if (onCreated) onCreated(m_window);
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
  XFlush(m_display);

  // Changes come on the bus's threads; a byte on the pipe wakes the loop.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
  m_status = &status;
  const int wakeFd = m_wake[1];
  status.SetListener([wakeFd] {
    if (wakeFd < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (write(wakeFd, &byte, 1) < 0 && errno != EAGAIN) return;
  });
  return true;
}

void X11MainWindow::DrawStatus() {
  if (m_status == nullptr) return;
  GC gc = DefaultGC(m_display, DefaultScreen(m_display));
  XClearArea(m_display, m_window, 0, 0, kWidth, kButtonY - 2, False);
  const std::string text = VantroStatus::Lines(m_status->Get());
  XFontStruct* font = XQueryFont(m_display, XGContextFromGC(gc));
  const int ascent = font != nullptr ? font->ascent : 10;
  if (font != nullptr) XFreeFontInfo(nullptr, font, 1);
  size_t start = 0;
  for (int line = 0; start <= text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    XDrawString(m_display, m_window, gc, kTextX, 4 + ascent + line * kLineHeight,
                text.c_str() + start, static_cast<int>(end - start));
    start = end + 1;
  }
  XFlush(m_display);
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
  // Mapped only now, once the program knows the window as its own.
  XMapWindow(m_display, m_window);
  XFlush(m_display);
  for (;;) {
    if (XPending(m_display) == 0) {
      pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(fds, m_wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (m_wake[0] >= 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (read(m_wake[0], drain, sizeof drain) > 0) {
        }
        DrawStatus();
      }
      continue;
    }
    XEvent event;
    XNextEvent(m_display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.window == m_button && event.xexpose.count == 0) DrawButton();
        if (event.xexpose.window == m_window && event.xexpose.count == 0) DrawStatus();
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
  if (m_status != nullptr) m_status->SetListener(nullptr);
  m_status = nullptr;
  for (int& fd : m_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  XDestroyWindow(m_display, m_window);
  XCloseDisplay(m_display);
  m_display = nullptr;
  m_window = m_button = 0;
  std::function<void()> onDestroy = std::move(m_onDestroy);
  m_onDestroy = nullptr;
  if (onDestroy) onDestroy();
}

}  // namespace vantro
