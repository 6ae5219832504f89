#include "regexp/RegexpMatch.h"

#include "regexp/RegexpMatcher.h"

RegexpMatch::RegexpMatch() = default;

RegexpMatch::~RegexpMatch() = default;

int RegexpMatch::GetGroupLength(int n) const {
  const int slot = Slot(n);
  const char* start = m_groupStart[slot];
  const char* end = m_groupEnd[slot];
  if (start == nullptr || end == nullptr || end < start) return 0;
  return static_cast<int>(end - start);
}

std::string RegexpMatch::GetGroup(int n) const {
  const int length = GetGroupLength(n);
  if (length == 0) return std::string();
  return std::string(m_groupStart[Slot(n)], static_cast<size_t>(length));
}

void RegexpMatch::Reset(int groups) {
  // Only a successful match leaves slots set, and never above its
  // pattern's groups.
  if (m_groupStart[0] != nullptr)
    for (int i = 0; i < m_setSlots; ++i) m_groupStart[i] = m_groupEnd[i] = nullptr;
  m_setSlots = groups + 1;
  m_groupCount = -1;
  m_abandoned = false;
  m_work = 0;
  m_deepest = 0;
  m_error = "";
}
