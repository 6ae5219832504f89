// Fuzz target of the announcement parser. The input is a received
// datagram, of which the watcher reads at most 256 bytes and ends them with
// a NUL. Checked:
//  - where the C library's sscanf "%d %u" has a defined result (both
//    numbers in range), the parser agrees with it: accepted exactly when
//    sscanf converts both, with the same numbers;
//  - a version beyond int saturates;
//  - a refusal leaves version and port as they were;
//  - the announcement a bus builds ("%d %u\n") from numbers taken from the
//    input reads back as those numbers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/Announcement.h"
#include "fuzz/fuzz_check.h"

using zarn_discovery::ParseAnnouncement;

namespace {

const std::size_t kMaxDatagram = 256;

// Whether sscanf "%d %u" has a defined result on text: each number it would
// convert fits its type (a minus sign before the port would not).
bool ScanfDefined(const char* text, bool& versionOverflows) {
  versionOverflows = false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text) return true;  // nothing converted: defined
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
    versionOverflows = true;
    return false;
  }
  const char* rest = end;
  while (*rest == ' ' || (*rest >= '\t' && *rest <= '\r')) ++rest;
  if (*rest == '-') return false;
  errno = 0;
  const unsigned long p = std::strtoul(rest, &end, 10);
  return errno != ERANGE && p <= UINT_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t taken = size < kMaxDatagram ? size : kMaxDatagram;
  // Exactly the datagram and its NUL: a read past it is caught.
  std::vector<char> text(reinterpret_cast<const char*>(data),
                         reinterpret_cast<const char*>(data) + taken);
  text.push_back('\0');

  int version = -7;
  unsigned port = 7;
  const bool ok = ParseAnnouncement(text.data(), version, port);
  if (!ok) ZARN_FUZZ_CHECK(version == -7 && port == 7);

  bool versionOverflows = false;
  if (ScanfDefined(text.data(), versionOverflows)) {
    int refVersion = 0;
    unsigned refPort = 0;
    const bool refOk = std::sscanf(text.data(), "%d %u", &refVersion, &refPort) == 2;
    ZARN_FUZZ_CHECK(ok == refOk);
    if (ok) ZARN_FUZZ_CHECK(version == refVersion && port == refPort);
  } else if (ok && versionOverflows) {
    ZARN_FUZZ_CHECK(version == INT_MAX || version == INT_MIN);
  }

  // A bus's own announcement of numbers from the input.
  int sentVersion = 0;
  unsigned sentPort = 0;
  if (size >= sizeof sentVersion + sizeof sentPort) {
    std::memcpy(&sentVersion, data, sizeof sentVersion);
    std::memcpy(&sentPort, data + sizeof sentVersion, sizeof sentPort);
  }
  char announcement[32];
  std::snprintf(announcement, sizeof announcement, "%d %u\n", sentVersion, sentPort);
  int readVersion = 0;
  unsigned readPort = 0;
  ZARN_FUZZ_CHECK(ParseAnnouncement(announcement, readVersion, readPort));
  ZARN_FUZZ_CHECK(readVersion == sentVersion && readPort == sentPort);
  return 0;
}
