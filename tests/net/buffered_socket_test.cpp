#include "net/BufferedSocket.h"
#include "net_support.h"

using namespace net_test;

namespace {

class LineSocket : public CBufferedSocket {
 public:
  void OnReceive(char* line) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.emplace_back(line);
  }
  using CBufferedSocket::OnReceive;
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

}  // namespace

TEST(BufferedSocket, Smoke) {
  LineSocket listener;
  ASSERT_EQ(listener.Create(0, SOCK_STREAM, "127.0.0.1"), 0);
  ASSERT_EQ(listen(listener.m_hSocket, 5), 0);
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(LocalPort(listener.m_hSocket)));
  LineSocket a;
  ASSERT_GE(listener.Accept(a, nullptr, nullptr), 0);
  ASSERT_TRUE(peer.SendAll("hello\nworld\n"));
  ASSERT_TRUE(zarn_test::WaitUntil([&] { return a.Lines().size() == 2; }));
  a.SignalWriter("back\n");
  EXPECT_EQ(peer.Read(5), "back\n");
  a.Close();
  EXPECT_TRUE(a.ThreadsEnded());
  EXPECT_TRUE(peer.WaitEnd());
}
