// RecordingDesktop: a Desktop that types nothing and records every call, for
// tests of the key handler.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/Desktop.h"

namespace vantro {

// RecordingDesktop: holds a list of pretend top-level windows (class names,
// handles 1, 2, ... in order of AddWindow) and records each call as a short
// text with the calling thread:
//   "find:<class>"       FindTopLevelWindow ("find:<class>-<skip>" with a skip)
//   "fwd:<handle>"       BringForward (0 for none)
//   "D:<key>" "U:<key>"  SendKey or SendLayoutKey press / release; <key> is
//                        KeyName's text of the virtual-key code or layout code
//   "D:U+00E9" "U:U+00E9"  SendUnlistedCharacter press / release
// FindCharacterKey answers from the layout given at construction or, with
// none, from the US layout (UsLayoutKey), after the keys added by SetKey.
// All calls are thread-safe.
class RecordingDesktop : public Desktop {
 public:
  struct Call {
    std::thread::id thread;
    std::string text;
  };

  // RecordingDesktop: layout (not owned; null: the US layout) answers
  // FindCharacterKey, so that a real desktop's layout can be recorded.
  explicit RecordingDesktop(Desktop* layout = nullptr) : m_layout(layout) {}

  // AddWindow: a window of that class; returns its handle.
  DesktopWindow AddWindow(const std::string& className);
  // SetKey: FindCharacterKey gives key for c from now on.
  void SetKey(char32_t c, LayoutKey key);

  DesktopWindow FindTopLevelWindow(const char* className, DesktopWindow skip) override;
  void BringForward(DesktopWindow window) override;
  bool FindCharacterKey(char32_t c, LayoutKey* key) override;
  void SendLayoutKey(unsigned code, bool down) override;
  void SendKey(unsigned char virtualKey, bool down) override;
  void SendUnlistedCharacter(char32_t c, bool down) override;

  // Calls: every recorded call, in order.
  std::vector<Call> Calls() const;
  // Texts: the texts of the calls, joined by single blanks; only those of
  // the given thread unless it is a default id.
  std::string Texts(std::thread::id thread = std::thread::id()) const;
  // KeyTexts: Texts without the find and fwd calls.
  std::string KeyTexts() const;
  // Clear: forgets the recorded calls (the windows stay).
  void Clear();

  // KeyName: "Shift", "Ctrl", "Alt", "AltGr", "Back", "Return", "Space",
  // "Tab", "Escape", "Up", "Down", "Left", "Right", "Home", "End", "PageUp",
  // "PageDown", "Insert", "Delete", "F1" to "F12", the character of a letter
  // or digit key, else the code in hex ("0xBA").
  static std::string KeyName(unsigned virtualKey);

 private:
  void Record(std::string text);

  Desktop* m_layout;
  mutable std::mutex m_lock;  // guards m_windows, m_keys and m_calls
  std::vector<std::string> m_windows;
  std::map<char32_t, LayoutKey> m_keys;
  std::vector<Call> m_calls;
};

}  // namespace vantro
