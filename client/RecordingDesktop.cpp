#include "client/RecordingDesktop.h"

#include <cstdio>

namespace vantro {

DesktopWindow RecordingDesktop::AddWindow(const std::string& className) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_windows.push_back(className);
  return m_windows.size();
}

void RecordingDesktop::SetKey(char32_t c, LayoutKey key) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_keys[c] = key;
}

DesktopWindow RecordingDesktop::FindTopLevelWindow(const char* className, DesktopWindow skip) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string text = std::string("find:") + className;
  if (skip != 0) text += "-" + std::to_string(skip);
  m_calls.push_back({std::this_thread::get_id(), text});
  for (size_t i = 0; i < m_windows.size(); ++i)
    if (i + 1 != skip && SameClassName(m_windows[i].c_str(), className)) return i + 1;
  return 0;
}

void RecordingDesktop::BringForward(DesktopWindow window) {
  Record("fwd:" + std::to_string(window));
}

bool RecordingDesktop::FindCharacterKey(char32_t c, LayoutKey* key) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_keys.find(c);
    if (it != m_keys.end()) {
      *key = it->second;
      return true;
    }
  }
  if (m_layout != nullptr) return m_layout->FindCharacterKey(c, key);
  return UsLayoutKey(c, key);
}

void RecordingDesktop::SendLayoutKey(unsigned code, bool down) {
  Record((down ? "D:" : "U:") + KeyName(code));
}

void RecordingDesktop::SendKey(unsigned char virtualKey, bool down) {
  Record((down ? "D:" : "U:") + KeyName(virtualKey));
}

void RecordingDesktop::SendUnlistedCharacter(char32_t c, bool down) {
  char text[16];
  std::snprintf(text, sizeof text, "%s:U+%04X", down ? "D" : "U", static_cast<unsigned>(c));
  Record(text);
}

std::vector<RecordingDesktop::Call> RecordingDesktop::Calls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

std::string RecordingDesktop::Texts(std::thread::id thread) const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string out;
  for (const auto& c : m_calls) {
    if (thread != std::thread::id() && c.thread != thread) continue;
    if (!out.empty()) out += ' ';
    out += c.text;
  }
  return out;
}

std::string RecordingDesktop::KeyTexts() const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string out;
  for (const auto& c : m_calls) {
    if (c.text.compare(0, 5, "find:") == 0 || c.text.compare(0, 4, "fwd:") == 0) continue;
    if (!out.empty()) out += ' ';
    out += c.text;
  }
  return out;
}

void RecordingDesktop::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

std::string RecordingDesktop::KeyName(unsigned vk) {
  static const struct {
    unsigned vk;
    const char* name;
  } kNames[] = {
      {kVkShift, "Shift"},   {kVkControl, "Ctrl"},  {kVkMenu, "Alt"},      {kVkAltGr, "AltGr"},
      {kVkBack, "Back"},     {kVkReturn, "Return"}, {kVkSpace, "Space"},   {kVkTab, "Tab"},
      {kVkEscape, "Escape"}, {kVkUp, "Up"},         {kVkDown, "Down"},     {kVkLeft, "Left"},
      {kVkRight, "Right"},   {kVkHome, "Home"},     {kVkEnd, "End"},       {kVkPrior, "PageUp"},
      {kVkNext, "PageDown"}, {kVkInsert, "Insert"}, {kVkDelete, "Delete"},
  };
  for (const auto& n : kNames)
    if (n.vk == vk) return n.name;
  if (vk >= kVkF1 && vk <= kVkF12) return "F" + std::to_string(vk - kVkF1 + 1);
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", vk);
  return hex;
}

void RecordingDesktop::Record(std::string text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back({std::this_thread::get_id(), std::move(text)});
}

}  // namespace vantro
