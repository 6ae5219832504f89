// How the watcher reads a bus domain. Inside the library only.
#pragma once

#include <string>
#include <vector>

// ZarnDomainParts / ZarnSplitDomain: a bus domain taken apart the way the
// watcher reads it. The port is what follows the last colon, read like
// atoi (0 without digits, or without any colon; then the whole text is the
// list). The list before it is cut at each comma, blank or tab from the
// front: a separator at the front or two in a row give an empty entry, a
// trailing one gives nothing.
struct ZarnDomainParts {
  unsigned port;
  std::vector<std::string> addresses;
};
ZarnDomainParts ZarnSplitDomain(const char* domain);

// ZarnDomainIsLoopback: true when every address of the domain that the
// watcher would announce to (a dotted IPv4 address, or a host name that
// resolves) is a loopback one, also when there is none: such a domain
// serves this host only.
bool ZarnDomainIsLoopback(const ZarnDomainParts& parts);
