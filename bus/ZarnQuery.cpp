// Queries of the bus and its peers that change nothing and send nothing.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bus/PeerPatterns.h"
#include "bus/Zarn.h"
#include "bus/ZarnApplication.h"

namespace {

typedef std::lock_guard<zarn_platform::CriticalSection> Hold;

}  // namespace

void ZarnApplication::GetPatterns(std::vector<std::pair<int, std::string>>& out) {
  m_regexps->Texts(out);
}

bool ZarnApplication::MatchesAny(const char* message) { return m_regexps->Matches(message); }

std::vector<ZarnApplication*> Zarn::AcquireOpenPeers() {
  std::vector<ZarnApplication*> peers;
  Hold hold(m_registryLock);
  for (ZarnApplication* peer : m_peers) {
    if (peer->m_hSocket == INVALID_SOCKET || peer->m_givenUp.load()) continue;
    Acquire(peer);
    peers.push_back(peer);
  }
  return peers;
}

int Zarn::CountMatchingPeers(const char* message) {
  if (message == nullptr) return 0;
  // As SendMsg: the peers are taken, each counted, under the registry
  // lock; matching runs outside it.
  const std::vector<ZarnApplication*> peers = AcquireOpenPeers();
  int matching = 0;
  for (ZarnApplication* peer : peers) {
    // Introduced: its initial patterns are in and it is (being) reported
    // connected. The report is claimed before the connected callback runs,
    // so an application woken by that callback finds the peer counted.
    bool introduced;
    {
      std::lock_guard<std::mutex> report(peer->m_reportLock);
      introduced = peer->m_reported && !peer->m_givenUp.load();
    }
    if (introduced && peer->MatchesAny(message)) ++matching;
    Release(peer);
  }
  return matching;
}

bool Zarn::GetPeerPatterns(ZarnApplication* peer, std::vector<std::pair<int, std::string>>& out) {
  out.clear();
  {
    Hold hold(m_registryLock);
    if (peer == nullptr || !IsRegistered(peer) || peer->m_hSocket == INVALID_SOCKET) return false;
    Acquire(peer);
  }
  peer->GetPatterns(out);
  Release(peer);
  return true;
}

std::vector<Zarn::PeerInfo> Zarn::GetPeers() {
  const std::vector<ZarnApplication*> peers = AcquireOpenPeers();
  std::vector<PeerInfo> out;
  for (ZarnApplication* peer : peers) {
    bool introduced;
    {
      std::lock_guard<std::mutex> report(peer->m_reportLock);
      introduced = peer->m_reported && !peer->m_givenUp.load();
    }
    if (introduced) {
      // The name is set before the peer is reported, and never after.
      PeerInfo info{peer->GetName(), std::string(), static_cast<unsigned>(peer->GetAppPort())};
      unsigned remotePort = 0;
      peer->GetPeerName(info.host, remotePort);
      out.push_back(std::move(info));
    }
    Release(peer);
  }
  return out;
}
