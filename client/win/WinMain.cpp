// vantro on Windows: the graphical entry point reads the command line and
// runs the program with the Win32 desktop and dialog.
#include <objbase.h>
#include <windows.h>

#include "client/VantroOptions.h"
#include "client/VantroProgram.h"
#include "client/win/Win32Desktop.h"
#include "client/win/Win32MainWindow.h"

namespace {

class Win32Platform : public vantro::VantroPlatform {
 public:
  void ShowHelp(const char* title, const char* text) override {
    MessageBoxA(nullptr, text, title, MB_OK);
  }
  // A program without a console tells the user in a box, like the help.
  void ShowComplaint(const char* text) override {
    MessageBoxA(nullptr, text, "Vantro", MB_OK | MB_ICONWARNING);
  }
  bool InitializeThread() override {
    if (FAILED(CoInitialize(nullptr))) {
      MessageBoxA(nullptr, "OLE initialization failed.", "Error", MB_OK);
      return false;
    }
    return true;
  }
  void UninitializeThread() override { CoUninitialize(); }
  vantro::Desktop& GetDesktop() override { return m_desktop; }
  vantro::MainWindow& GetMainWindow() override { return m_window; }

 private:
  vantro::Win32Desktop m_desktop;
  vantro::Win32MainWindow m_window;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  // The command line as Windows gives it: the text after the program name.
  const vantro::VantroOptions options = vantro::ParseCommandLine(commandLine);
  Win32Platform platform;
  return vantro::RunVantro(options, platform);
}
