/* zarn_demo_target: a small X11 window that stands for the application
 * vantro types into. It opens one top-level window whose WM_CLASS is
 * given by --class (default "ZarnDemo"), says "ready" on standard error
 * once the window is mapped, and prints on standard output every character
 * typed into it (Return as a newline), flushing after each.
 *
 *   zarn_demo_target [--class NAME] [--lines N]
 *
 * --lines N ends the program after N newlines (0, the default: run until
 * the window is closed or the program is killed). Exit code 0 on a normal
 * end, 1 when the display cannot be opened or an argument is bad. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* className = "ZarnDemo";
  long lines = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
      className = argv[++i];
    } else if (strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      char* end = NULL;
      lines = strtol(argv[++i], &end, 10);
      if (!end || *end || lines < 0) {
        fprintf(stderr, "zarn_demo_target: --lines needs a number\n");
        return 1;
      }
    } else {
      fprintf(stderr, "usage: zarn_demo_target [--class NAME] [--lines N]\n");
      return 1;
    }
  }

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "zarn_demo_target: cannot open the X display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 120, 1,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XClassHint hint;
  hint.res_name = (char*)className;
  hint.res_class = (char*)className;
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, "Zarn demo target");
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);

  long seen = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      fprintf(stderr, "ready\n");
      fflush(stderr);
    } else if (event.type == KeyPress) {
      char text[16];
      KeySym keysym;
      int n = XLookupString(&event.xkey, text, sizeof text, &keysym, NULL);
      for (int i = 0; i < n; ++i) {
        char c = text[i] == '\r' ? '\n' : text[i];
        putchar(c);
        if (c == '\n') ++seen;
      }
      fflush(stdout);
      if (lines > 0 && seen >= lines) break;
    } else if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == deleteWindow) {
      break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
