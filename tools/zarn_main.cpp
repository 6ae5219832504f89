// zarn: watch, poke and script a Zarn bus from a shell.
//   zarn listen  [-b DOMAIN] [-n NAME] [--count N] [--timeout S] [--raw|--json] [-t] PATTERN...
//   zarn send    [-b DOMAIN] [-n NAME] [--peers N] [--wait-for NAME] [--timeout S] MESSAGE...
//   zarn request [-b DOMAIN] [-n NAME] [--timeout S] PATTERN MESSAGE
//   zarn peers   [-b DOMAIN] [-n NAME] [--timeout S]
//   zarn shell   [-b DOMAIN] [-n NAME]
// The forms, their output and exit codes are described by `zarn --help`.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus/Zarn.h"
#include "platform/socket.h"
#include "tools/Commands.h"
#include "tools/ToolOptions.h"

using namespace zarn_tool;

namespace {

void Usage(const std::string& error) { std::fprintf(stderr, "zarn: %s\n", error.c_str()); }

// A host name the bus could send its announcements to.
bool ResolvesToIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// The bus would quietly replace a domain without a port by its default and
// take an address it cannot use for an empty list; both deserve an error.
bool DomainUsable(const std::string& domain, const char* origin) {
  std::string error;
  if (!CheckDomain(domain, &error) || !CheckDomainAddresses(domain, ResolvesToIPv4, &error)) {
    Usage(std::string(origin) + error);
    return false;
  }
  return true;
}

// The bus would refuse a bad ZARN_ALLOW (admitting loopback peers only) or
// ZARN_PORT (opening no server) with a trace line nobody reads.
bool AccessSettingsUsable() {
  std::string error;
  const char* allow = std::getenv("ZARN_ALLOW");
  if (allow && !Zarn::CheckAllowedNetworks(allow, &error)) {
    Usage("ZARN_ALLOW: " + error);
    return false;
  }
  const char* ports = std::getenv("ZARN_PORT");
  if (ports && !Zarn::CheckServerPorts(ports, &error)) {
    Usage("ZARN_PORT: " + error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    Usage(error);
    return kExitUsage;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitOk;
  }
  if (options.help) {
    std::fputs(HelpText(options.command), stdout);
    return kExitOk;
  }
  const char* fromEnvironment = std::getenv("ZARNBUS");
  if (!options.domain.empty()) {
    if (!DomainUsable(options.domain, "")) return kExitUsage;
  } else if (fromEnvironment && *fromEnvironment) {
    if (!DomainUsable(fromEnvironment, "ZARNBUS: ")) return kExitUsage;
  }
  if (!AccessSettingsUsable()) return kExitUsage;
  CountTraces();
  switch (options.command) {
    case Command::kListen:
      return RunListen(options);
    case Command::kSend:
      return RunSend(options);
    case Command::kRequest:
      return RunRequest(options);
    case Command::kPeers:
      return RunPeers(options);
    case Command::kShell:
      return RunShell(options);
    case Command::kNone:
      break;
  }
  return kExitUsage;
}
