// Steady-state matching allocates nothing: once a RegexpMatch (or the
// Regexp's own results) has grown its scratch, further matches reuse it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "regexp/Regexp.h"
#include "tests/regexp/depth_cases.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// A counting replacement of the global allocation functions; the compiler
// cannot see that new and delete here pair malloc with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(RegexpAllocation, RepeatedMatchesAllocateNothing) {
  struct Case {
    std::string pattern;
    std::string subject;
  };
  std::vector<Case> cases = {
      {"vantro appli=(.*) string=(.*)", "vantro appli=Notepad string=-h -i /r"},
      {"^traffic update (.*) (.*)", "traffic update " + std::string(4000, 'x') + " 12"},
      {"([a-z]+)=([0-9]+)", std::string(3000, ' ') + "key=42"},
      {"no such text", std::string(4095, 'n')},
  };
  for (const auto& d : regexp_test::DepthCases()) cases.push_back({d.pattern, d.subject});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Regexp r(c.pattern.c_str(), false);
    ASSERT_TRUE(r.IsCompiled());
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    const bool first = r.Match(c.subject.c_str(), m, budget);
    const bool own = r.Match(c.subject.c_str());
    const long before = g_allocations.load();
    bool same = true;
    for (int round = 0; round < 20; ++round) {
      budget = Regexp::kWorkBudget;
      same = same && r.Match(c.subject.c_str(), m, budget) == first;
      same = same && r.Match(c.subject.c_str()) == own;
      same = same && r.GetGroupLength(1) == m.GetGroupLength(1);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_TRUE(same);
  }
}
