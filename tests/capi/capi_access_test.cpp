// The C functions of who may connect, on the process's one C bus: the
// allowed networks and the server's ports, refused without a bus, with a
// text they cannot read, and (for the ports) on a started bus.
#include <gtest/gtest.h>

#include <string>

#include "bus/core_support.h"
#include "capi/ZarnC.h"
#include "support/sockets.h"
#include "support/trace_capture.h"

namespace {

unsigned FreeTcpPort() {
  zarn_test::RawSocket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = zarn_test::Address("0.0.0.0", 0);
  unsigned port = 0;
  if (fd != zarn_test::kNoSocket && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    port = zarn_test::LocalPort(fd);
  zarn_test::CloseSocket(fd);
  return port;
}

TEST(CAccess, AllowedNetworksAndServerPortsThroughTheCFunctions) {
  zarn_test::TraceCapture traces;
  // No bus yet: nothing is taken.
  EXPECT_EQ(ZarnSetAllowedNetworks("10.0.0.0/8"), 0);
  EXPECT_EQ(ZarnSetServerPorts(""), 0u);

  ASSERT_NE(ZarnInit("CAccess", ""), nullptr);
  EXPECT_EQ(ZarnSetAllowedNetworks("10.0.0.0/8 192.168.1.0/24"), 1);
  EXPECT_EQ(ZarnSetAllowedNetworks("10.0.0.0/8 10.0.0.0/33"), 0);
  EXPECT_TRUE(traces.Contains("Zarn::SetAllowedNetworks '10.0.0.0/8 10.0.0.0/33' refused: "));
  EXPECT_EQ(ZarnSetAllowedNetworks(nullptr), 1);

  const unsigned port = FreeTcpPort();
  ASSERT_NE(port, 0u);
  ASSERT_EQ(ZarnSetServerPorts(std::to_string(port).c_str()), port);
  zarn_test::RawPeer peer;
  ASSERT_TRUE(peer.Connect(port));
  EXPECT_EQ(peer.ReadLine(), "6 " + std::to_string(port) + STX "CAccess\n");
  EXPECT_EQ(ZarnSetServerPorts("5000-4000"), 0u);
  EXPECT_TRUE(traces.Contains("Zarn::SetServerPorts '5000-4000' refused: "));

  ZarnStart(zarn_test::TestDomain().c_str());
  EXPECT_EQ(ZarnSetServerPorts(nullptr), 0u);
  EXPECT_TRUE(traces.Contains("refused: the bus is started, stop it first"));
  ZarnStop();
  const unsigned chosen = ZarnSetServerPorts(nullptr);
  EXPECT_NE(chosen, 0u);
}

}  // namespace
