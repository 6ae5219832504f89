#include "bus/NetworkList.h"

#include <cstdio>

namespace zarn_access {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Mask of the first prefix bits (prefix 0 to 32).
std::uint32_t Mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix); }

// ReadNumber: the decimal number text[from, to), of 1 to `digits` digits and
// at most max; false otherwise.
bool ReadNumber(const std::string& text, std::size_t from, std::size_t to, std::size_t digits,
                unsigned long max, unsigned long* value) {
  if (to <= from || to - from > digits) return false;
  unsigned long v = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ParseDottedQuad(const std::string& text, std::uint32_t* address) {
  std::uint32_t value = 0;
  std::size_t from = 0;
  for (int field = 0; field < 4; ++field) {
    std::size_t to = field < 3 ? text.find('.', from) : text.size();
    if (to == std::string::npos) return false;
    unsigned long part = 0;
    if (!ReadNumber(text, from, to, 3, 255, &part)) return false;
    value = (value << 8) | static_cast<std::uint32_t>(part);
    from = to + 1;
  }
  *address = value;
  return true;
}

std::string DottedText(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 255u, (address >> 16) & 255u,
                (address >> 8) & 255u, address & 255u);
  return text;
}

bool NetworkList::Parse(const char* text, std::string* error) {
  const std::string list = text != nullptr ? text : "";
  std::vector<Network> networks;
  std::size_t i = 0;
  while (i < list.size()) {
    if (IsSeparator(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < list.size() && !IsSeparator(list[end])) ++end;
    const std::string entry = list.substr(i, end - i);
    i = end;
    const std::size_t slash = entry.find('/');
    Network network;
    network.prefix = 32;
    if (!ParseDottedQuad(entry.substr(0, slash), &network.address)) {
      if (error != nullptr)
        *error = "'" + entry + "' is not an IPv4 network (A.B.C.D/N or A.B.C.D, four numbers " +
                 "from 0 to 255)";
      return false;
    }
    if (slash != std::string::npos) {
      unsigned long prefix = 0;
      if (!ReadNumber(entry, slash + 1, entry.size(), 2, 32, &prefix)) {
        if (error != nullptr)
          *error = "'" + entry + "': the prefix length after '/' must be a number from 0 to 32";
        return false;
      }
      network.prefix = static_cast<int>(prefix);
    }
    // 192.168.1.0/2 is more likely a mistyped /24 than a wish to admit a
    // quarter of the addresses: bits past the prefix are refused.
    const std::uint32_t masked = network.address & Mask(network.prefix);
    if (masked != network.address) {
      if (error != nullptr)
        *error = "'" + entry + "': the address has bits set past its /" +
                 std::to_string(network.prefix) + " prefix (the network is " + DottedText(masked) +
                 "/" + std::to_string(network.prefix) + ")";
      return false;
    }
    networks.push_back(network);
  }
  m_networks.swap(networks);
  return true;
}

bool NetworkList::Contains(std::uint32_t address) const {
  for (const Network& n : m_networks)
    if ((address & Mask(n.prefix)) == n.address) return true;
  return false;
}

bool ParsePortRange(const char* text, PortRange* range, std::string* error) {
  const std::string all = Trim(text != nullptr ? text : "");
  if (all.empty()) {
    *range = PortRange();
    return true;
  }
  const std::size_t dash = all.find('-');
  const std::string firstText = Trim(all.substr(0, dash));
  const std::string lastText = dash == std::string::npos ? firstText : Trim(all.substr(dash + 1));
  unsigned long first = 0, last = 0;
  const bool read = ReadNumber(firstText, 0, firstText.size(), 5, 65535, &first) &&
                    ReadNumber(lastText, 0, lastText.size(), 5, 65535, &last);
  if (!read || first == 0 || last == 0 || first > last) {
    if (error != nullptr)
      *error = "'" + all +
               "' is not a TCP port or range (PORT or FIRST-LAST, ports from 1 to 65535, FIRST "
               "not above LAST)";
    return false;
  }
  range->first = static_cast<unsigned>(first);
  range->last = static_cast<unsigned>(last);
  return true;
}

const char* AccessRule::Refusal(std::uint32_t address) const {
  if (IsLoopback(address)) return nullptr;
  if (refusedList) return "the allowed networks could not be read, only loopback is admitted";
  if (!allowed.Empty()) return allowed.Contains(address) ? nullptr : "not in the allowed networks";
  if (loopbackDomain) return "the domain serves this host only";
  return nullptr;
}

}  // namespace zarn_access
