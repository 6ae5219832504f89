// Who a bus admits, as pure rules: network lists, port ranges, the rule
// that joins them to the domain, and which domains serve this host only.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bus/NetworkList.h"
#include "bus/ZarnDomain.h"
#include "bus/ZarnWatcher.h"

namespace {

using zarn_access::AccessRule;
using zarn_access::NetworkList;
using zarn_access::ParseDottedQuad;
using zarn_access::ParsePortRange;
using zarn_access::PortRange;

std::uint32_t Ip(const char* dotted) {
  std::uint32_t a = 0;
  EXPECT_TRUE(ParseDottedQuad(dotted, &a)) << dotted;
  return a;
}

TEST(NetworkList, ReadsWellFormedListsAndTellsMembers) {
  struct Case {
    const char* list;
    const char* inside;   // addresses that must be in the list, blank-separated
    const char* outside;  // and that must not
  };
  const Case cases[] = {
      {"10.0.0.0/8 192.168.1.0/24", "10.0.0.0 10.255.255.255 192.168.1.77",
       "11.0.0.0 9.255.255.255 192.168.2.1 192.168.0.255"},
      {"10.1.2.3", "10.1.2.3", "10.1.2.2 10.1.2.4"},
      {"10.1.2.3/32", "10.1.2.3", "10.1.2.2"},
      {"0.0.0.0/0", "0.0.0.0 255.255.255.255 8.8.8.8", ""},
      {"172.16.0.0/12", "172.16.0.1 172.31.255.255", "172.32.0.0 172.15.255.255"},
      {" ,\t10.0.0.0/8,,192.168.1.0/24 ", "10.9.9.9 192.168.1.1", "192.168.3.1"},
      {"", "", "10.0.0.1 127.0.0.1"},
      {" , ", "", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    NetworkList list;
    std::string error = "untouched";
    ASSERT_TRUE(list.Parse(c.list, &error)) << error;
    auto each = [](const char* words, const std::function<void(const std::string&)>& f) {
      std::string all = words;
      for (std::size_t i = 0; i < all.size();) {
        std::size_t end = all.find(' ', i);
        if (end == std::string::npos) end = all.size();
        if (end > i) f(all.substr(i, end - i));
        i = end + 1;
      }
    };
    each(c.inside, [&](const std::string& a) { EXPECT_TRUE(list.Contains(Ip(a.c_str()))) << a; });
    each(c.outside, [&](const std::string& a) { EXPECT_FALSE(list.Contains(Ip(a.c_str()))) << a; });
  }
  NetworkList none;
  EXPECT_TRUE(none.Parse(nullptr, nullptr));
  EXPECT_TRUE(none.Empty());
}

TEST(NetworkList, RefusesAMalformedListWholeAndSaysWhy) {
  struct Case {
    const char* list;
    const char* errorFragment;
  };
  const Case cases[] = {
      {"10.0.0.0/8 bogus", "'bogus' is not an IPv4 network"},
      {"10.0.0.0/33", "'10.0.0.0/33': the prefix length after '/' must be a number from 0 to 32"},
      {"10.0.0.0/", "prefix length"},
      {"10.0.0.0/-1", "prefix length"},
      {"10.0.0.0/8/8", "prefix length"},
      {"10.0.0.0/0x8", "prefix length"},
      {"256.0.0.0/8", "'256.0.0.0/8' is not an IPv4 network"},
      {"10.0.0/8", "'10.0.0/8' is not an IPv4 network"},
      {"10.0.0.0.0", "is not an IPv4 network"},
      {"10..0.0", "is not an IPv4 network"},
      {"0010.0.0.0", "is not an IPv4 network"},
      {"/8", "is not an IPv4 network"},
      {"localhost", "'localhost' is not an IPv4 network"},
      {"192.168.1.0/2", "has bits set past its /2 prefix (the network is 192.0.0.0/2)"},
      {"10.0.0.1/8", "(the network is 10.0.0.0/8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // A list in force before stays in force: nothing of the bad one applies.
    NetworkList list;
    ASSERT_TRUE(list.Parse("172.16.0.0/12", nullptr));
    std::string error;
    EXPECT_FALSE(list.Parse(c.list, &error));
    EXPECT_NE(error.find(c.errorFragment), std::string::npos) << error;
    ASSERT_EQ(list.Networks().size(), 1u);
    EXPECT_TRUE(list.Contains(Ip("172.16.0.1")));
    EXPECT_FALSE(list.Contains(Ip("10.0.0.0")));
  }
}

TEST(PortRange, ReadsPortsAndRangesAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    unsigned first, last;
  };
  const Case cases[] = {
      {"5000", true, 5000, 5000},
      {"5000-5100", true, 5000, 5100},
      {" 5000 - 5100 ", true, 5000, 5100},
      {"1-65535", true, 1, 65535},
      {"65535", true, 65535, 65535},
      {"", true, 0, 0},
      {"  ", true, 0, 0},
      {"0", false, 0, 0},
      {"65536", false, 0, 0},
      {"5100-5000", false, 0, 0},
      {"5000-", false, 0, 0},
      {"-5000", false, 0, 0},
      {"50a0", false, 0, 0},
      {"5000-5100-5200", false, 0, 0},
      {"+5000", false, 0, 0},
      {"5000 5001", false, 0, 0},
      {"99999999999999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PortRange range;
    range.first = range.last = 7;  // what a refusal must leave alone
    std::string error;
    EXPECT_EQ(ParsePortRange(c.text, &range, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    } else {
      EXPECT_EQ(range.first, 7u);
      EXPECT_NE(error.find("is not a TCP port or range"), std::string::npos) << error;
    }
  }
  PortRange range;
  EXPECT_TRUE(ParsePortRange(nullptr, &range, nullptr));
  EXPECT_TRUE(range.SystemChosen());
}

TEST(AccessRule, JoinsTheListTheDomainAndLoopback) {
  struct Case {
    const char* what;
    bool loopbackDomain;
    const char* allowed;  // null: a list that could not be read
    const char* address;
    const char* refusal;  // null: admitted
  };
  const Case cases[] = {
      {"loopback domain, this host", true, "", "127.0.0.1", nullptr},
      {"loopback domain, other loopback", true, "", "127.1.2.3", nullptr},
      {"loopback domain, the network", true, "", "10.0.0.2", "the domain serves this host only"},
      {"broadcast domain, anyone", false, "", "192.168.7.7", nullptr},
      {"list widens a loopback domain", true, "10.0.0.0/8", "10.0.0.2", nullptr},
      {"list narrows a broadcast domain", false, "10.0.0.0/8", "11.0.0.2",
       "not in the allowed networks"},
      {"list keeps loopback", false, "10.0.0.0/8", "127.0.0.1", nullptr},
      {"unreadable list, broadcast domain", false, nullptr, "10.0.0.2",
       "the allowed networks could not be read, only loopback is admitted"},
      {"unreadable list, loopback", false, nullptr, "127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccessRule rule;
    rule.loopbackDomain = c.loopbackDomain;
    if (c.allowed)
      ASSERT_TRUE(rule.allowed.Parse(c.allowed, nullptr));
    else
      rule.refusedList = true;
    const char* refusal = rule.Refusal(Ip(c.address));
    if (c.refusal == nullptr)
      EXPECT_EQ(refusal, nullptr) << refusal;
    else
      EXPECT_STREQ(refusal, c.refusal);
  }
}

TEST(AccessRule, LoopbackDomainsAreThoseOfLoopbackAddressesOnly) {
  struct Case {
    const char* domain;
    bool loopback;
  };
  const Case cases[] = {
      {"127.255.255.255:2011", true},
      {"127.0.0.1,127.255.255.255:2011", true},
      {"127.255.255.255,10.0.0.255:2011", false},
      {"192.168.1.255:2011", false},
      {"239.1.2.3:2011", false},
      {"300.1.1.1:2011", true},  // nothing that is announced to
      {"127.255.255.255, 300.1.1.1:2011", true},
      {":2011", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(ZarnDomainIsLoopback(ZarnSplitDomain(c.domain)), c.loopback);
  }
}

}  // namespace
