// win_probe: looks at other programs' windows for the Windows end-to-end
// tests, run under Wine beside them. Prints what it reads with \r, \n, \t
// and \\ escaped, on one line.
//
//   win_probe wait-window CLASS TIMEOUT_MS       exit 0 once a top-level
//                                                window of CLASS exists
//   win_probe wait-edit-text CLASS TEXT TIMEOUT_MS
//                                                exit 0 once the Edit control
//                                                of CLASS's window reads TEXT
//                                                (escaped as above); prints
//                                                the last text read
//   win_probe help-box TITLE TIMEOUT_MS          prints the text of the
//                                                message box TITLE, then
//                                                presses its OK button
//   win_probe press-exit TIMEOUT_MS              presses the Exit button of
//                                                vantro's dialog
//   win_probe wait-vantro TIMEOUT_MS             exit 0 once vantro's dialog
//                                                exists and is minimized
//                                                (its start-up is over: it
//                                                no longer takes the focus)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TextOf(HWND hwnd) {
  char buffer[4096];
  LRESULT n = SendMessageA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Polls find() every 20 ms until it gives a window or the time runs out.
template <typename Find>
HWND WaitFor(Find find, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND hwnd = find()) return hwnd;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(20);
  }
}

struct StaticSearch {
  std::string text;
};

BOOL CALLBACK FindStaticText(HWND child, LPARAM param) {
  char cls[64];
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") != 0) return TRUE;
  std::string text = TextOf(child);
  if (text.empty()) return TRUE;  // the box's icon
  reinterpret_cast<StaticSearch*>(param)->text = text;
  return FALSE;
}

int Usage() {
  std::fprintf(stderr,
               "usage: win_probe wait-window CLASS MS | wait-edit-text CLASS TEXT MS | "
               "help-box TITLE MS | press-exit MS | wait-vantro MS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "wait-window" && argc == 4) {
    const char* cls = argv[2];
    HWND hwnd = WaitFor([&] { return FindWindowA(cls, nullptr); }, std::atoi(argv[3]));
    std::printf("%s\n", hwnd ? "found" : "not found");
    return hwnd ? 0 : 1;
  }
  if (command == "wait-edit-text" && argc == 5) {
    const char* cls = argv[2];
    const std::string expected = argv[3];
    DWORD start = GetTickCount(), timeoutMs = std::atoi(argv[4]);
    std::string last = "(no window)";
    for (;;) {
      HWND top = FindWindowA(cls, nullptr);
      HWND edit = top ? FindWindowExA(top, nullptr, "Edit", nullptr) : nullptr;
      if (edit) {
        last = Escape(TextOf(edit));
        if (last == expected) break;
      }
      if (GetTickCount() - start >= timeoutMs) break;
      Sleep(20);
    }
    std::printf("%s\n", last.c_str());
    return last == expected ? 0 : 1;
  }
  if (command == "help-box" && argc == 4) {
    const char* title = argv[2];
    HWND box = WaitFor([&] { return FindWindowA("#32770", title); }, std::atoi(argv[3]));
    if (!box) {
      std::printf("(no box)\n");
      return 1;
    }
    StaticSearch search;
    EnumChildWindows(box, FindStaticText, reinterpret_cast<LPARAM>(&search));
    std::printf("%s\n", Escape(search.text).c_str());
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
  }
  if (command == "wait-vantro" && argc == 3) {
    HWND dialog = WaitFor(
        [] {
          HWND d = FindWindowA("#32770", "Vantro");
          return d && IsIconic(d) ? d : nullptr;
        },
        std::atoi(argv[2]));
    std::printf("%s\n", dialog ? "minimized" : "not there");
    return dialog ? 0 : 1;
  }
  if (command == "press-exit" && argc == 3) {
    HWND dialog = WaitFor([] { return FindWindowA("#32770", "Vantro"); }, std::atoi(argv[2]));
    HWND button = dialog ? GetDlgItem(dialog, IDOK) : nullptr;
    if (!button) {
      std::printf("(no dialog)\n");
      return 1;
    }
    std::printf("%s\n", Escape(TextOf(button)).c_str());
    PostMessageA(button, BM_CLICK, 0, 0);
    return 0;
  }
  return Usage();
}
