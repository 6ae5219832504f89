// vantro on an X server: reads its command line, then runs the program with
// the X11 desktop and main window.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/VantroOptions.h"
#include "client/VantroProgram.h"
#include "client/x11/X11Desktop.h"
#include "client/x11/X11MainWindow.h"

namespace {

class X11Platform : public vantro::VantroPlatform {
 public:
  // The help goes to standard output exactly as the text is, plus a line
  // feed on a terminal so that the prompt starts on a line of its own.
  void ShowHelp(const char*, const char* text) override {
    std::fputs(text, stdout);
    if (isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void ShowComplaint(const char* text) override { std::fprintf(stderr, "%s\n", text); }
  bool InitializeThread() override { return true; }
  void UninitializeThread() override {}
  // The display is opened only once the program gets this far (not for -h).
  vantro::Desktop& GetDesktop() override {
    if (!m_desktop) m_desktop.reset(new vantro::X11Desktop());
    return *m_desktop;
  }
  vantro::MainWindow& GetMainWindow() override { return m_window; }

 private:
  std::unique_ptr<vantro::X11Desktop> m_desktop;
  vantro::X11MainWindow m_window;
};

}  // namespace

int main(int argc, char** argv) {
  vantro::InstallX11ErrorTrace();
  const std::string line = vantro::CommandLineFromArgs(argc, argv);
  const vantro::VantroOptions options = vantro::ParseCommandLine(line.c_str());
  X11Platform platform;
  return vantro::RunVantro(options, platform);
}
