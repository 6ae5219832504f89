// CriticalSection: the re-entrant lock of the library (a Windows critical
// section's semantics: the owning thread may enter again). Portable over
// the standard library on both platforms.
#pragma once

#include <mutex>

namespace zarn_platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

}  // namespace zarn_platform
