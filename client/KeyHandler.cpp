#include "client/KeyHandler.h"

#include <chrono>
#include <cstring>

#include "client/VantroStatus.h"
#include "platform/trace.h"

namespace vantro {

// Player: the key events of one message, paced by the handler's delay.
class KeyHandler::Player {
 public:
  Player(KeyHandler& handler, DesktopWindow window) : m_handler(handler), m_window(window) {}

  void Token(const char* token);
  void Tap(unsigned char virtualKey) {
    Key(virtualKey, true);
    Key(virtualKey, false);
  }

 private:
  // Pause: the delay before every event but the message's first; it ends
  // at once on Cancel, so that a cancelled token still releases its keys.
  void Pause() {
    const unsigned ms = m_handler.m_delayMs;
    if (m_sent++ == 0 || ms == 0) return;
    std::unique_lock<std::mutex> hold(m_handler.m_callsLock);
    m_handler.m_cancel.wait_for(hold, std::chrono::milliseconds(ms),
                                [this] { return m_handler.m_cancelled.load(); });
  }
  void Key(unsigned char virtualKey, bool down) {
    Pause();
    m_handler.m_desktop.SendKey(virtualKey, down);
  }
  void Character(char32_t c, unsigned char held);

  KeyHandler& m_handler;
  DesktopWindow m_window;
  unsigned m_sent = 0;  // events sent so far
};

void KeyHandler::Player::Token(const char* token) {
  Desktop& desktop = m_handler.m_desktop;
  desktop.BringForward(m_window);
  const char prefix = token[0];
  if (prefix == '/') {
    // A name of more than one character; one character keeps its old sense.
    if (token[1] != '\0' && token[2] != '\0') {
      const unsigned char named = KeyNameToVirtualKey(token + 1);
      if (named != 0) {
        Tap(named);
        return;
      }
    }
    switch (token[1]) {
      case 'b':
      case 'B':
        Tap(kVkBack);
        break;
      case 'r':
      case 'R':
        Tap(kVkReturn);
        break;
      case 's':
      case 'S':
        Tap(kVkSpace);
        break;
      case 't':
      case 'T':
        Tap(kVkTab);
        break;
      default:
        break;
    }
    return;
  }
  const unsigned char held = prefix == '*' ? kVkControl : prefix == '+' ? kVkMenu : 0;
  if (held != 0 && token[1] == '/') {
    const unsigned char named = KeyNameToVirtualKey(token + 2);
    if (named != 0) {
      Key(held, true);
      Tap(named);
      Key(held, false);
      return;
    }
  }
  int length = 0;
  const char32_t c = DecodeKeyCharacter(token + 1, &length);
  if (c == 0) return;  // a one-character token: no key to type
  Character(c, held);
}

void KeyHandler::Player::Character(char32_t c, unsigned char held) {
  Desktop& desktop = m_handler.m_desktop;
  LayoutKey key;
  const bool listed = desktop.FindCharacterKey(c, &key);
  const unsigned state = listed ? key.shiftState : 0;
  // The modifiers, outermost first: the token's own, then what the layout
  // asks for; Shift also for capitals and digits, as vantro always had.
  unsigned char mods[5];
  int count = 0;
  if (held != 0) mods[count++] = held;
  if ((state & kShiftShift) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    mods[count++] = kVkShift;
  if ((state & kShiftControl) && held != kVkControl) mods[count++] = kVkControl;
  if ((state & kShiftAlt) && held != kVkMenu) mods[count++] = kVkMenu;
  if (state & kShiftAltGr) mods[count++] = kVkAltGr;
  for (int i = 0; i < count; ++i) Key(mods[i], true);
  for (int down = 1; down >= 0; --down) {
    Pause();
    if (listed)
      desktop.SendLayoutKey(key.code, down != 0);
    else
      desktop.SendUnlistedCharacter(c, down != 0);
  }
  for (int i = count; i > 0; --i) Key(mods[i - 1], false);
}

KeyHandler::KeyHandler(Desktop& desktop)
    : m_desktop(desktop), m_oneShotShift(true), m_cancelled(false), m_calls(0) {}

void KeyHandler::Cancel() {
  m_cancelled.store(true);
  std::lock_guard<std::mutex> hold(m_callsLock);
  m_cancel.notify_all();
}

bool KeyHandler::WaitIdle(unsigned timeoutMs) {
  std::unique_lock<std::mutex> hold(m_callsLock);
  return m_idle.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_calls == 0; });
}

unsigned char KeyHandler::KeyNameToVirtualKey(const char* name) {
  static const struct {
    const char* name;
    unsigned char vk;
  } kNames[] = {
      {"Escape", kVkEscape},  {"Up", kVkUp},         {"Down", kVkDown},     {"Left", kVkLeft},
      {"Right", kVkRight},    {"Home", kVkHome},     {"End", kVkEnd},       {"PageUp", kVkPrior},
      {"PageDown", kVkNext},  {"Delete", kVkDelete}, {"Insert", kVkInsert}, {"Return", kVkReturn},
      {"Backspace", kVkBack}, {"Space", kVkSpace},   {"Tab", kVkTab},
  };
  for (const auto& n : kNames)
    if (SameClassName(n.name, name)) return n.vk;
  if ((name[0] == 'F' || name[0] == 'f') && name[1] >= '1' && name[1] <= '9') {
    int number = name[1] - '0';
    if (name[2] >= '0' && name[2] <= '9' && name[3] == '\0')
      number = number * 10 + (name[2] - '0');
    else if (name[2] != '\0')
      return 0;
    if (number >= 1 && number <= 12) return static_cast<unsigned char>(kVkF1 + number - 1);
  }
  return 0;
}

void KeyHandler::Publish(const std::string& line) {
  if (m_publisher) m_publisher(line);
}

void KeyHandler::OnMessage(int argc, const char* const* argv) {
  struct Call {
    explicit Call(KeyHandler& h) : handler(h) {
      std::lock_guard<std::mutex> hold(handler.m_callsLock);
      ++handler.m_calls;
    }
    ~Call() {
      std::lock_guard<std::mutex> hold(handler.m_callsLock);
      if (--handler.m_calls == 0) handler.m_idle.notify_all();
    }
    KeyHandler& handler;
  } call(*this);
  if (m_cancelled.load()) return;
  // Only a misbehaving peer sends a key message without both captures.
  if (argc < 2 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
    ZarnTrace("Vantro: message with %d arguments dropped (2 needed)\n", argc);
    return;
  }
  const size_t classLength = std::strlen(argv[0]);
  if (classLength > static_cast<size_t>(kMaxClassLength)) {
    ZarnTrace("Vantro: target class of %lu characters refused (at most %d)\n",
              static_cast<unsigned long>(classLength), kMaxClassLength);
    Publish("vantro status too long");
    return;
  }
  const size_t keysLength = std::strlen(argv[1]);
  if (keysLength > static_cast<size_t>(kMaxKeysLength)) {
    ZarnTrace("Vantro: key text of %lu characters refused (at most %d)\n",
              static_cast<unsigned long>(keysLength), kMaxKeysLength);
    Publish(std::string("vantro status too long appli=") + argv[0]);
    return;
  }

  // Per call: messages from two peers may be handled at the same time.
  char targetClass[kMaxClassLength + 1];
  std::memcpy(targetClass, argv[0], classLength + 1);
  char keys[kMaxKeysLength + 1];
  std::memcpy(keys, argv[1], keysLength + 1);
  int tokens = 0;
  for (const char* p = keys; *p != '\0'; ++p)
    if (*p != ' ' && (p == keys || p[-1] == ' ')) ++tokens;

  const DesktopWindow window = m_desktop.FindTopLevelWindow(targetClass, m_ownWindow.load());
  m_desktop.BringForward(window);
  if (m_status != nullptr) m_status->SetLastMessage(targetClass, tokens, window != 0);
  if (window == 0) {
    ZarnTrace("Vantro: no window of class %s, message of %d tokens dropped\n", targetClass, tokens);
    Publish(std::string("vantro status no window appli=") + targetClass);
    return;
  }

  Player player(*this, window);
  if (m_oneShotShift.exchange(false)) player.Tap(kVkShift);

  // Split in place: each blank ends a token, so a one-character token sees
  // the terminator as its key.
  char* p = keys;
  while (*p != '\0') {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* token = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') *p++ = '\0';
    if (m_cancelled.load()) return;
    player.Token(token);
  }
}

}  // namespace vantro
