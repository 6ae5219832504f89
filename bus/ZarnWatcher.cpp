#include "bus/ZarnWatcher.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/Announcement.h"
#include "bus/NetworkList.h"
#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"
#include "bus/ZarnDomain.h"
#include "platform/socket.h"
#include "platform/trace.h"

namespace {

// Version of the announcement and of the line protocol together.
const int kZarnVersion = 3;
// Only this much of a datagram is looked at.
const int kMaxDatagram = 256;

// Set on a thread while it runs OnReceive: such a thread cannot wait for
// the reader to end, being the reader itself.
thread_local bool t_inOnReceive = false;

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// Leading decimal digits after optional blanks and sign, as atoi reads
// them, but saturating instead of overflowing.
long ReadLeadingNumber(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

using zarn_discovery::ParseAnnouncement;

// IsOwnAddress: true when address (dotted text) belongs to this host,
// told by whether a datagram socket can be bound to it. When that cannot be
// asked (no socket), the sender is taken as this host, as before.
bool IsOwnAddress(const std::string& address) {
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr(address.c_str());
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe == INVALID_SOCKET) return true;
  const bool own = bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  closesocket(probe);
  return own;
}

// IsDottedQuad: four decimal numbers from 0 to 255 joined by dots.
bool IsDottedQuad(const std::string& text) {
  int fields = 0;
  std::string::size_type i = 0;
  for (;;) {
    std::string::size_type start = i;
    int value = 0;
    while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9')
      value = value * 10 + (text[i++] - '0');
    if (i == start || i - start > 3 || value > 255) return false;
    ++fields;
    if (i == text.size()) return fields == 4;
    if (text[i] != '.' || fields == 4) return false;
    ++i;
  }
}

// UsableAddress: a dotted IPv4 address, or a host name that resolves. A
// text of digits and dots only is meant as an address, and the resolver
// would take "1.2.3" for 1.2.0.3.
bool UsableAddress(const std::string& entry) {
  if (entry.empty()) return false;
  if (entry.find_first_not_of("0123456789.") == std::string::npos) return IsDottedQuad(entry);
  std::uint32_t address;
  return zarn_platform::LookupHostAddress(entry.c_str(), &address);
}

}  // namespace

ZarnDomainParts ZarnSplitDomain(const char* domain) {
  ZarnDomainParts parts;
  parts.port = 0;
  std::string text = domain ? domain : "";
  std::string list = text;
  std::string::size_type colon = text.rfind(':');
  if (colon != std::string::npos) {
    parts.port = static_cast<unsigned>(ReadLeadingNumber(text.c_str() + colon + 1));
    list = text.substr(0, colon);
  }
  std::string::size_type pos = 0;
  while (pos < list.size()) {
    std::string::size_type sep = pos;
    while (sep < list.size() && !IsSeparator(list[sep])) ++sep;
    parts.addresses.push_back(list.substr(pos, sep - pos));
    pos = sep + 1;  // the entry and the one character after it
  }
  return parts;
}

bool ZarnDomainIsLoopback(const ZarnDomainParts& parts) {
  for (const std::string& entry : parts.addresses) {
    if (!UsableAddress(entry)) continue;  // never announced to
    std::uint32_t address = 0;
    if (!zarn_access::ParseDottedQuad(entry, &address)) {
      std::uint32_t network = 0;
      if (!zarn_platform::LookupHostAddress(entry.c_str(), &network)) continue;
      address = ntohl(network);
    }
    if (!zarn_access::IsLoopback(address)) return false;
  }
  return true;
}

ZarnWatcher::ZarnWatcher(Zarn* bus) : m_bus(bus) {}

ZarnWatcher::~ZarnWatcher() {
  // Closed here rather than by the socket part, so that the reader never
  // runs OnReceive on a half-destroyed watcher.
  stop();
}

void ZarnWatcher::start(const char* domain) {
  ZarnDomainParts parts = ZarnSplitDomain(m_bus->GetDomain(domain));
  // Before the first datagram can come in.
  m_bus->SetLoopbackDomain(ZarnDomainIsLoopback(parts));

  Socket(SOCK_DGRAM, 0, AF_INET);
  int on = 1;
  setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  // Without it Linux refuses to send to a broadcast address.
  setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  Bind(parts.port, nullptr);
  // Listening before announcing, so that the own announcement coming back
  // is received and ignored like any other.
  StartReader();

  char announcement[32];
  int length = std::snprintf(announcement, sizeof announcement, "%d %u\n", kZarnVersion,
                             m_bus->GetApplicationPort());
  for (const std::string& entry : parts.addresses) {
    if (!UsableAddress(entry)) {
      ZarnTrace(" Bad domain address '%s' skipped\n", entry.c_str());
      continue;
    }
    ZarnTrace("Zarn Broadcasting on %s:%d\n", entry.c_str(), static_cast<int>(parts.port));
    AddMember(entry.c_str());
    if (SendTo(announcement, length, parts.port, entry.c_str(), 0) < 0)
      ZarnTrace(" Announcement to %s:%u not sent: error %d\n", entry.c_str(), parts.port,
                GetLastError());
  }
}

void ZarnWatcher::stop() {
  Close();
  if (t_inOnReceive) return;
  // A reader still inside OnReceive (a slow connect) could otherwise hand
  // the bus a peer after stop has returned, or run on a deleted watcher.
  while (!WaitThreadsEnded(5000)) {
    ZarnTrace("ZarnWatcher::stop waiting for the reader to end\n");
  }
}

void ZarnWatcher::OnReceive(int) {
  struct Mark {
    Mark() { t_inOnReceive = true; }
    ~Mark() { t_inOnReceive = false; }
  } mark;
  char buffer[kMaxDatagram + 1];
  std::string address;
  unsigned port = 0;
  int received = ReceiveFrom(buffer, kMaxDatagram, address, port, 0);
  if (received < 0) {
    ZarnTrace("Receive Broadcast error %d\n", GetLastError());
    return;
  }
  // The datagram carries no NUL of its own.
  buffer[received] = '\0';

  int version = 0;
  unsigned appPort = 0;
  if (!ParseAnnouncement(buffer, version, appPort)) {
    ZarnTrace(" Bad Supervision message expected 'version port'\n");
    return;
  }
  if (version != kZarnVersion) {
    ZarnTrace(" Bad Zarn verion number expected %d receive %d from %s:%d\n", kZarnVersion, version,
              address.c_str(), static_cast<int>(port));
    return;
  }
  // Our own announcement: our port, from one of this host's addresses. A
  // bus on another host may well have been given the same port.
  if (appPort == m_bus->GetApplicationPort() && IsOwnAddress(address)) return;

  // Whoever the bus would refuse at its accept is not connected to either.
  std::uint32_t sender = 0;
  const char* refusal = zarn_access::ParseDottedQuad(address, &sender)
                            ? m_bus->AccessRefusal(sender)
                            : "the sender's address cannot be read";
  if (refusal != nullptr) {
    ZarnTrace(" Announcement of %s:%u ignored: %s\n", address.c_str(), appPort, refusal);
    return;
  }
  ZarnTrace(" Broadcast de %s:%u port %u\n", address.c_str(), port, appPort);
  // A flood of announcements (or of connections) gets no more than the
  // bus's bounds; the announcer is heard again when it announces again.
  switch (m_bus->Admit(true)) {
    case Zarn::Admission::Admitted:
      break;
    case Zarn::Admission::TooManyConnections:
      ZarnTrace(" Announcement of %s:%u dropped: too many connections\n", address.c_str(), appPort);
      return;
    case Zarn::Admission::TooManyConnects:
      ZarnTrace(" Announcement of %s:%u dropped: too many connects in progress\n", address.c_str(),
                appPort);
      return;
  }
  // The connect goes on on the peer's own reader: this thread is free for
  // the next datagram at once, and stop() need not wait for it.
  ZarnApplication* peer = new ZarnApplication(m_bus);
  peer->m_fromAnnouncement = true;
  peer->Create(address.c_str(), appPort);
  // Registered whatever the connect gave, as the peer protocol expects.
  m_bus->AddApplication(peer);
  ZarnTrace(" Connecting to  %s:%u\n", address.c_str(), appPort);
}
