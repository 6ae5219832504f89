// The C program capi_peer, run as a process of its own, driven end to end by
// a raw socket speaking the line protocol: it is found through its
// announcement, binds with a format, receives on its main thread through
// its message loop, answers with a text holding percent signs, an Error with
// its own id and a Die, and leaves when told. Loading and unloading the library writes its two
// trace lines (ZARN_TRACE=1 sends them to the program's standard error).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bus/watcher_sockets.h"
#include "support/child_process.h"
#include "support/raw_peer.h"

#ifndef CAPI_PEER
#error "CAPI_PEER must name the C program"
#endif

namespace {

using watcher_test::FreeUdpPort;
using watcher_test::UdpSocket;
using zarn_test::ChildProcess;

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

TEST(CProgram, UsesTheWholeCInterfaceEndToEnd) {
  unsigned udpPort = FreeUdpPort();
  UdpSocket hear;
  ASSERT_TRUE(hear.BindShared(udpPort));
  ChildProcess program(CAPI_PEER, {watcher_test::LoopbackDomain(udpPort)}, {"ZARN_TRACE=1"});

  // Its announcement names the port of its bus.
  std::string announcement;
  ASSERT_TRUE(hear.Receive(announcement, 10000)) << "no announcement from the C program";
  unsigned busPort = static_cast<unsigned>(std::strtoul(announcement.c_str() + 2, nullptr, 10));
  ASSERT_EQ(announcement, "3 " + std::to_string(busPort) + "\n");

  zarn_test::RawPeer peer;
  ASSERT_TRUE(peer.Connect(busPort));

  // Its introduction: the pattern bound with a format arrives expanded.
  EXPECT_EQ(peer.ReadLine(), "6 " + std::to_string(busPort) + kStx + "CPeer\n");
  EXPECT_EQ(peer.ReadLine(), "1 0" + kStx + "^ping (.*)$\n");
  EXPECT_EQ(peer.ReadLine(), "1 1" + kStx + "^bye$\n");
  EXPECT_EQ(peer.ReadLine(), "5 0" + kStx + "\n");

  ASSERT_TRUE(peer.Send("6 " + std::to_string(peer.LocalPort()) + kStx + "RawTest\n1 0" + kStx +
                        "^pong (.*)$\n1 1" + kStx + "^CPeer ready$\n5 0" + kStx + "\n"));
  // Its ready message, through our pattern 1 (no captures).
  EXPECT_EQ(peer.ReadLine(), "2 1" + kStx + "\n");

  ASSERT_TRUE(peer.Send("2 0" + kStx + "hello" + kEtx + "\n"));
  EXPECT_EQ(peer.ReadLine(), "2 0" + kStx + "hello 100% sure %d%s" + kEtx + "\n");
  EXPECT_EQ(peer.ReadLine(), "3 42" + kStx + "error 7 from CPeer\n");
  EXPECT_EQ(peer.ReadLine(), "8 0" + kStx + "\n");
  // All three arrived: let it leave.
  ASSERT_TRUE(peer.Send("2 1" + kStx + "\n"));

  int status = program.WaitExit(std::chrono::seconds(10));
  std::string out = program.Stdout();
  std::string err = program.Stderr();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ANSWERED 1\nSTOPPED 0\n");
  // Nothing else came: no direct message, no refused long text.
  EXPECT_EQ(peer.ReadLine(std::chrono::milliseconds(200)), "");
  peer.Close();

  const std::string first = "ZARN.DLL Initializing!\n", last = "ZARN.DLL Terminating!\n";
  ASSERT_GE(err.size(), first.size() + last.size()) << err;
  EXPECT_EQ(err.substr(0, first.size()), first) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
}

}  // namespace
