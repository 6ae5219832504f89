// Who may reach a bus, as its settings say: lists of IPv4 networks
// (ZARN_ALLOW, Zarn::SetAllowedNetworks), TCP port ranges for the listening
// server (ZARN_PORT, Zarn::SetServerPorts), and the rule that puts them
// together with the bus domain. Pure code, no socket: internal to the
// library, not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn_access {

// ParseDottedQuad: four decimal numbers from 0 to 255 joined by dots, each
// of one to three digits, nothing else; address in host order. False, with
// address untouched, for anything else ("1.2.3", "1.2.3.4.", " 1.2.3.4").
bool ParseDottedQuad(const std::string& text, std::uint32_t* address);

// DottedText: address (host order) as dotted text.
std::string DottedText(std::uint32_t address);

// IsLoopback: address (host order) is in 127.0.0.0/8.
inline bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

// NetworkList: a list of IPv4 networks, each an address and a prefix
// length. Copyable value; not shared between threads without a lock.
class NetworkList {
 public:
  struct Network {
    std::uint32_t address;  // host order; no bit set past the prefix
    int prefix;             // 0 to 32
  };

  // Parse: reads text (null is taken as empty): entries separated by
  // blanks, tabs or commas, runs of them allowed; each entry A.B.C.D/N
  // (N from 0 to 32, no bit of the address set past the first N) or
  // A.B.C.D alone (N = 32). A text of separators only is the empty list.
  // On success the list is replaced; on failure it is left as it was and
  // error (if given) names the first bad entry and what is wrong with it.
  bool Parse(const char* text, std::string* error);

  // Contains: address (host order) lies in one of the networks.
  bool Contains(std::uint32_t address) const;
  bool Empty() const { return m_networks.empty(); }
  const std::vector<Network>& Networks() const { return m_networks; }

 private:
  std::vector<Network> m_networks;
};

// PortRange: the ports the listening server may take, first to last; both
// 0: a port the system chooses.
struct PortRange {
  unsigned first = 0;
  unsigned last = 0;
  bool SystemChosen() const { return first == 0; }
};

// ParsePortRange: "PORT" or "FIRST-LAST" (decimal, 1 to 65535, FIRST not
// above LAST, blanks around the text or the dash allowed); null or a text
// of blanks only gives the system-chosen range. On failure range is left
// as it was and error (if given) says what is wrong.
bool ParsePortRange(const char* text, PortRange* range, std::string* error);

// AccessRule: whom a bus admits, for connections at accept and for
// announcements.
//   - Loopback addresses are always admitted (this host).
//   - refusedList: a list was given that could not be read (a malformed
//     ZARN_ALLOW); nothing of it applies and only loopback is admitted.
//   - Else a non-empty allowed list admits exactly its networks.
//   - Else a loopbackDomain (every address of the domain is a loopback
//     one) admits nothing more: the domain serves this host only.
//   - Else (broadcast or multicast networks) every address is admitted.
struct AccessRule {
  NetworkList allowed;
  bool refusedList = false;
  bool loopbackDomain = true;

  // Refusal: null when address (host order) is admitted, else why not, as
  // a static text for a trace line.
  const char* Refusal(std::uint32_t address) const;
};

}  // namespace zarn_access
