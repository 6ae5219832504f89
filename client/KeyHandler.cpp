#include "client/KeyHandler.h"

#include <chrono>
#include <cstring>

#include "platform/trace.h"

namespace vantro {

KeyHandler::KeyHandler(Desktop& desktop)
    : m_desktop(desktop), m_oneShotShift(true), m_cancelled(false), m_calls(0) {}

void KeyHandler::Cancel() { m_cancelled.store(true); }

bool KeyHandler::WaitIdle(unsigned timeoutMs) {
  std::unique_lock<std::mutex> hold(m_callsLock);
  return m_idle.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_calls == 0; });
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
    return;
  }
  const size_t keysLength = std::strlen(argv[1]);
  if (keysLength > static_cast<size_t>(kMaxKeysLength)) {
    ZarnTrace("Vantro: key text of %lu characters refused (at most %d)\n",
              static_cast<unsigned long>(keysLength), kMaxKeysLength);
    return;
  }

  // Per call: messages from two peers may be handled at the same time.
  char targetClass[kMaxClassLength + 1];
  std::memcpy(targetClass, argv[0], classLength + 1);
  char keys[kMaxKeysLength + 1];
  std::memcpy(keys, argv[1], keysLength + 1);

  const DesktopWindow window = m_desktop.FindTopLevelWindow(targetClass);
  m_desktop.BringForward(window);
  if (window == 0) return;

  if (m_oneShotShift.exchange(false)) TapKey(kVkShift);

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
    PlayToken(window, token);
  }
}

void KeyHandler::PlayToken(DesktopWindow window, const char* token) {
  m_desktop.BringForward(window);
  const char prefix = token[0];
  const char key = token[1];
  if (prefix == '/') {
    switch (key) {
      case 'b':
      case 'B':
        TapKey(kVkBack);
        break;
      case 'r':
      case 'R':
        TapKey(kVkReturn);
        break;
      case 's':
      case 'S':
        TapKey(kVkSpace);
        break;
      case 't':
      case 'T':
        TapKey(kVkTab);
        break;
      default:
        break;
    }
    return;
  }
  if (prefix == '*') m_desktop.SendKey(kVkControl, true);
  if (prefix == '+') m_desktop.SendKey(kVkMenu, true);
  const unsigned char vk = m_desktop.VirtualKeyOf(key);
  const signed char k = static_cast<signed char>(key);
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) {
    m_desktop.SendKey(kVkShift, true);
    TapKey(vk);
    m_desktop.SendKey(kVkShift, false);
  } else {
    TapKey(vk);
  }
  if (prefix == '*') m_desktop.SendKey(kVkControl, false);
  if (prefix == '+') m_desktop.SendKey(kVkMenu, false);
}

void KeyHandler::TapKey(unsigned char virtualKey) {
  m_desktop.SendKey(virtualKey, true);
  m_desktop.SendKey(virtualKey, false);
}

}  // namespace vantro
