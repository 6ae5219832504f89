#include "bus/Announcement.h"

#include <climits>
#include <cstdlib>

namespace zarn_discovery {

bool ParseAnnouncement(const char* text, int& version, unsigned& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  const char* rest = end;
  unsigned long p = std::strtoul(rest, &end, 10);
  if (end == rest) return false;
  version = static_cast<int>(v);
  port = static_cast<unsigned>(p);
  return true;
}

}  // namespace zarn_discovery
