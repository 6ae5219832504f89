#include "client/RecordingDesktop.h"

#include <cstdio>

namespace vantro {

DesktopWindow RecordingDesktop::AddWindow(const std::string& className) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_windows.push_back(className);
  return m_windows.size();
}

DesktopWindow RecordingDesktop::FindTopLevelWindow(const char* className) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back({std::this_thread::get_id(), std::string("find:") + className});
  for (size_t i = 0; i < m_windows.size(); ++i)
    if (SameClassName(m_windows[i].c_str(), className)) return i + 1;
  return 0;
}

void RecordingDesktop::BringForward(DesktopWindow window) {
  Record("fwd:" + std::to_string(window));
}

unsigned char RecordingDesktop::VirtualKeyOf(char c) { return UsLayoutVirtualKey(c); }

void RecordingDesktop::SendKey(unsigned char virtualKey, bool down) {
  Record((down ? "D:" : "U:") + KeyName(virtualKey));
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

void RecordingDesktop::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

std::string RecordingDesktop::KeyName(unsigned char vk) {
  switch (vk) {
    case kVkShift:
      return "Shift";
    case kVkControl:
      return "Ctrl";
    case kVkMenu:
      return "Alt";
    case kVkBack:
      return "Back";
    case kVkReturn:
      return "Return";
    case kVkSpace:
      return "Space";
    case kVkTab:
      return "Tab";
    default:
      break;
  }
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", vk);
  return hex;
}

void RecordingDesktop::Record(std::string text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back({std::this_thread::get_id(), std::move(text)});
}

}  // namespace vantro
