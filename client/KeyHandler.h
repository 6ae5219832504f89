// KeyHandler: turns one key message (target window class, key tokens) into
// synthetic key events on a Desktop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "client/Desktop.h"

namespace vantro {

// KeyHandler: plays key messages into the window they name.
//
// Key tokens are separated by blanks (runs of blanks count as one). In each
// token the first character is a prefix and the second the key; characters
// after the second are ignored, and a one-character token has the zero
// terminator as its key. Prefix '*' holds Ctrl, '+' holds Alt, '/' names a
// special key (b Backspace, r Return, s Space, t Tab, either case; anything
// else skips the token); any other prefix types the key alone. Upper-case
// letters and digits are typed with Shift held.
//
// Before the first token of the first message that finds its window, Shift
// is pressed and released once for the whole process life of the handler.
//
// Threads: OnMessage may run on several threads at once (one per peer
// connection); every buffer is local to the call and the one-shot Shift is
// taken by exactly one message. The desktop must outlive the handler.
class KeyHandler {
 public:
  static const int kMaxClassLength = 99;   // characters of a target class
  static const int kMaxKeysLength = 2047;  // characters of a key text

  // KeyHandler: plays into desktop (not owned); the one-shot Shift is owed.
  explicit KeyHandler(Desktop& desktop);
  KeyHandler(const KeyHandler&) = delete;
  KeyHandler& operator=(const KeyHandler&) = delete;

  // OnMessage: argv[0] is the target window class, argv[1] the key tokens.
  // Finds the window, brings it forward (also when it is missing), and plays
  // the tokens, bringing it forward again before each. A missing window drops
  // the message. Fewer than two arguments, a class over 99 characters or a
  // key text over 2047 characters: the message is refused with a trace line
  // before anything is sent to the desktop.
  void OnMessage(int argc, const char* const* argv);

  // Cancel: from now on OnMessage plays nothing; a call under way stops
  // before its next token. Any thread; for the program's exit, so that the
  // bus threads leave the handler in a bounded time.
  void Cancel();
  // WaitIdle: waits at most timeoutMs until no OnMessage runs; true when
  // none does. Any thread but one inside OnMessage.
  bool WaitIdle(unsigned timeoutMs);
  // OneShotShiftPending: true until a message has taken the one-shot Shift.
  bool OneShotShiftPending() const { return m_oneShotShift.load(); }

 private:
  void PlayToken(DesktopWindow window, const char* token);
  void TapKey(unsigned char virtualKey);

  Desktop& m_desktop;
  std::atomic<bool> m_oneShotShift;  // set at construction, cleared by one exchange
  std::atomic<bool> m_cancelled;     // Cancel was called
  std::mutex m_callsLock;            // guards m_calls; innermost, never held over a desktop call
  std::condition_variable m_idle;    // m_calls fell to 0
  int m_calls;                       // OnMessage calls under way
};

}  // namespace vantro
