// CriticalSection over a Windows critical section.
#include "platform/lock.h"

#include "platform/win32_headers.h"

namespace zarn_platform {

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
  static_assert(sizeof(CRITICAL_SECTION) <= CriticalSection::kStorageSize,
                "CriticalSection's storage must hold a CRITICAL_SECTION");
  static_assert(alignof(CRITICAL_SECTION) <= CriticalSection::kStorageAlign,
                "CriticalSection's storage must be aligned for a CRITICAL_SECTION");
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

CriticalSection::CriticalSection() { InitializeCriticalSection(Section(m_storage)); }

CriticalSection::~CriticalSection() { DeleteCriticalSection(Section(m_storage)); }

void CriticalSection::Enter() { EnterCriticalSection(Section(m_storage)); }

void CriticalSection::Leave() { LeaveCriticalSection(Section(m_storage)); }

bool CriticalSection::TryEnter() { return TryEnterCriticalSection(Section(m_storage)) != 0; }

}  // namespace zarn_platform
