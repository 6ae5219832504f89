// KeyHandler: turns one key message (target window class, key tokens) into
// synthetic key events on a Desktop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "client/Desktop.h"

namespace vantro {

class VantroStatus;

// KeyHandler: plays key messages into the window they name.
//
// Key tokens are separated by blanks (runs of blanks count as one). A token
// is a prefix and a key:
//  - "/NAME": the named key NAME (KeyNameToVirtualKey), pressed alone.
//  - "*/NAME", "+/NAME": the named key with Ctrl, with Alt held.
//  - "/c" with c one of b r s t (either case): Backspace, Return, Space,
//    Tab; any other "/" token is skipped.
//  - "*c" holds Ctrl, "+c" holds Alt, any other prefix nothing, around the
//    character c. c is one character of UTF-8 (a byte that starts no valid
//    sequence is a Latin-1 character); what follows it is ignored, and a
//    one-character token has no key and types nothing.
// A character is typed with the key and modifiers the layout in force has
// for it; upper-case letters A to Z and digits are typed with Shift held
// whatever the layout says (so on a US layout -1 types !). A character the
// layout lacks goes to Desktop::SendUnlistedCharacter.
//
// Before the first token of the first message that finds its window, Shift
// is pressed and released once for the whole process life of the handler.
//
// Threads: OnMessage may run on several threads at once (one per peer
// connection); every buffer is local to the call and the one-shot Shift is
// taken by exactly one message. The desktop (and status, publisher, if
// set) must outlive the handler.
class KeyHandler {
 public:
  static const int kMaxClassLength = 99;   // characters of a target class
  static const int kMaxKeysLength = 2047;  // characters of a key text

  // KeyHandler: plays into desktop (not owned); the one-shot Shift is owed.
  explicit KeyHandler(Desktop& desktop);
  KeyHandler(const KeyHandler&) = delete;
  KeyHandler& operator=(const KeyHandler&) = delete;

  // The settings below are made before the first message, on one thread.
  // SetKeyDelay: a pause of ms milliseconds between two key events (0, the
  // default: none).
  void SetKeyDelay(unsigned ms) { m_delayMs = ms; }
  // SetOwnWindow: a window never typed into (vantro's own); a message for
  // its class looks for another window of that class. Any thread, any time.
  void SetOwnWindow(DesktopWindow window) { m_ownWindow.store(window); }
  // SetStatus: told of each message handled (target, token count, found).
  void SetStatus(VantroStatus* status) { m_status = status; }
  // SetPublisher: given a status line for each message that is not played
  // ("vantro status no window appli=CLASS", "vantro status too long
  // appli=CLASS", "vantro status too long"), on the thread of OnMessage.
  void SetPublisher(std::function<void(const std::string&)> publisher) {
    m_publisher = std::move(publisher);
  }

  // OnMessage: argv[0] is the target window class, argv[1] the key tokens.
  // Finds the window, brings it forward (also when it is missing), and plays
  // the tokens, bringing it forward again before each. A missing window
  // drops the message with a trace line and a status line. Fewer than two
  // arguments: dropped with a trace line. A class over 99 characters or a
  // key text over 2047 characters: refused with a trace line and a status
  // line before anything is sent to the desktop.
  void OnMessage(int argc, const char* const* argv);

  // Cancel: from now on OnMessage plays nothing; a call under way stops
  // before its next token (a pause between keys ends at once). Any thread;
  // for the program's exit, so that the bus threads leave the handler in a
  // bounded time.
  void Cancel();
  // WaitIdle: waits at most timeoutMs until no OnMessage runs; true when
  // none does. Any thread but one inside OnMessage.
  bool WaitIdle(unsigned timeoutMs);
  // OneShotShiftPending: true until a message has taken the one-shot Shift.
  bool OneShotShiftPending() const { return m_oneShotShift.load(); }

  // KeyNameToVirtualKey: the virtual-key code of a key name, compared
  // without regard to case: Escape, Up, Down, Left, Right, Home, End,
  // PageUp, PageDown, Delete, Insert, F1 to F12, Return, Backspace, Space,
  // Tab; 0 for any other text. Pure function.
  static unsigned char KeyNameToVirtualKey(const char* name);

 private:
  class Player;
  void Publish(const std::string& line);

  Desktop& m_desktop;
  unsigned m_delayMs = 0;
  std::atomic<DesktopWindow> m_ownWindow{0};
  VantroStatus* m_status = nullptr;
  std::function<void(const std::string&)> m_publisher;
  std::atomic<bool> m_oneShotShift;  // set at construction, cleared by one exchange
  std::atomic<bool> m_cancelled;     // Cancel was called
  std::mutex m_callsLock;            // guards m_calls; innermost, never held over a desktop call
  std::condition_variable m_idle;    // m_calls fell to 0
  std::condition_variable m_cancel;  // Cancel was called (waited on between keys)
  int m_calls;                       // OnMessage calls under way
};

}  // namespace vantro
