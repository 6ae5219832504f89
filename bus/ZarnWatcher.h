// ZarnWatcher: the discovery socket of one bus. It listens on the bus's UDP
// port for the announcements of other buses, connects a new peer to every
// announcer of the same protocol version, and announces its own bus once
// when started.
#pragma once

#include <string>
#include <vector>

#include "net/ThreadedSocket.h"
#include "platform/export.h"

class Zarn;

// ZarnWatcher: owned by its bus (the bus creates it when its server is
// listening and deletes it before the server); it does not own the bus.
// start and stop run on the application's thread; OnReceive on the
// watcher's own reader thread.
class ZARN_EXPORT ZarnWatcher : public CThreadedSocket {
 public:
  // ZarnWatcher: no socket and no thread yet; bus must outlive the watcher.
  explicit ZarnWatcher(Zarn* bus);
  // ~ZarnWatcher: closes the socket if it is open, which ends the reader.
  ~ZarnWatcher() override;

  // start: settles the domain with the bus's GetDomain(domain) (null or
  // empty lets the bus supply it), tells the bus whether it is a loopback
  // one (ZarnDomainIsLoopback), binds a UDP socket to the domain's port
  // (shared with other buses of the host), starts the reader and sends one
  // announcement to each address of the domain, joining multicast groups
  // first. An entry that is neither a dotted IPv4 address (four numbers
  // from 0 to 255) nor a host name that resolves is skipped with the trace
  // line " Bad domain address '<entry>' skipped"; an announcement that
  // cannot be sent is traced " Announcement to <entry>:<port> not sent:
  // error <n>" (the socket error). Other failing steps are simply missing.
  // Must not be called again before stop.
  void start(const char* domain);
  // stop: closes the socket and returns once the reader thread has ended,
  // so that no peer is added after it (the reader never waits on a
  // connect); idle again after. Called from OnReceive itself it only
  // closes.
  void stop();

  // OnReceive: reader-thread hook for one waiting datagram. A valid
  // announcement from another bus (or from this host with another port)
  // makes a new peer, registered with the bus at once while it connects to
  // the announcer's port (bounded, on the peer's own reader), unless the
  // bus's bounds on connections are reached: the announcement is then
  // dropped with a trace line. Bad datagrams are dropped with a trace line,
  // and so is an announcement from an address the bus does not admit
  // (Zarn::SetAllowedNetworks): " Announcement of <address>:<port>
  // ignored: <reason>".
  void OnReceive(int errorCode) override;

 private:
  Zarn* m_bus;  // not owned
};
