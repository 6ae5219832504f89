// CriticalSection: the re-entrant lock of the library (a Windows critical
// section's semantics: the owning thread may enter again). On Windows it is
// a critical section (platform/win/lock.cpp); elsewhere the standard
// library's recursive mutex. Not copyable.
#pragma once

#include "platform/export.h"

#if !defined(_WIN32)
#include <mutex>
#endif

namespace zarn_platform {

// Exported on Windows, where its operations are out of line: a program's
// class derived from an exported one constructs and destroys it.
#if defined(_WIN32)
class ZARN_EXPORT CriticalSection {
#else
class CriticalSection {
#endif
 public:
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

#if defined(_WIN32)
  CriticalSection();
  ~CriticalSection();
  void Enter();
  void Leave();
  bool TryEnter();
  // Room for a CRITICAL_SECTION (40 bytes on 64-bit Windows), so that this
  // header does not bring <windows.h> along; lock.cpp checks the size.
  static constexpr unsigned kStorageSize = 48;
  static constexpr unsigned kStorageAlign = 8;
#else
  CriticalSection() = default;
  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }
  bool TryEnter() { return m_mutex.try_lock(); }
#endif

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
#if defined(_WIN32)
  alignas(kStorageAlign) unsigned char m_storage[kStorageSize];
#else
  std::recursive_mutex m_mutex;
#endif
};

}  // namespace zarn_platform
