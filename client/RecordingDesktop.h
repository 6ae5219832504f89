// RecordingDesktop: a Desktop that types nothing and records every call, for
// tests of the key handler.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/Desktop.h"

namespace vantro {

// RecordingDesktop: holds a list of pretend top-level windows (class names,
// handles 1, 2, ... in order of AddWindow) and records each call as a short
// text with the calling thread:
//   "find:<class>"   FindTopLevelWindow
//   "fwd:<handle>"   BringForward (0 for none)
//   "D:<key>" "U:<key>"  SendKey press / release; <key> is KeyName's text
// VirtualKeyOf answers with the US layout. All calls are thread-safe.
class RecordingDesktop : public Desktop {
 public:
  struct Call {
    std::thread::id thread;
    std::string text;
  };

  // AddWindow: a window of that class; returns its handle.
  DesktopWindow AddWindow(const std::string& className);

  DesktopWindow FindTopLevelWindow(const char* className) override;
  void BringForward(DesktopWindow window) override;
  unsigned char VirtualKeyOf(char c) override;
  void SendKey(unsigned char virtualKey, bool down) override;

  // Calls: every recorded call, in order.
  std::vector<Call> Calls() const;
  // Texts: the texts of the calls, joined by single blanks; only those of
  // the given thread unless it is a default id.
  std::string Texts(std::thread::id thread = std::thread::id()) const;
  // Clear: forgets the recorded calls (the windows stay).
  void Clear();

  // KeyName: "Shift", "Ctrl", "Alt", "Back", "Return", "Space", "Tab", the
  // character of a letter or digit key, else the code in hex ("0xBA").
  static std::string KeyName(unsigned char virtualKey);

 private:
  void Record(std::string text);

  mutable std::mutex m_lock;  // guards m_windows and m_calls
  std::vector<std::string> m_windows;
  std::vector<Call> m_calls;
};

}  // namespace vantro
