// SendBudget with members that stand for connections: who is closed past
// the limit, and that charges come back whatever way a member leaves.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/SendBudget.h"

namespace {

// A connection's send side reduced to its charge; records being closed.
class FakeMember : public SendBudget::Member {
 public:
  explicit FakeMember(std::vector<std::string>* closed, std::string name)
      : m_closed(closed), m_name(std::move(name)) {}
  // Queue: charges bytes as a connection does, enforcing outside its lock.
  void Queue(std::size_t bytes) {
    SendBudget* enforce = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_charged += bytes;
      if (m_budget && m_budget->Charge(bytes)) enforce = m_budget;
    }
    if (enforce) enforce->Enforce();
  }
  void Sent(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_charged -= bytes;
    if (m_budget) m_budget->Refund(bytes);
  }
  bool InBudget() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_budget != nullptr;
  }
  std::size_t BudgetCharged() override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_charged;
  }
  void BudgetJoin(SendBudget* budget) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_budget = budget;
    budget->Charge(m_charged);
  }
  std::size_t BudgetLeave() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_budget = nullptr;
    return m_charged;
  }
  void OnBudgetPassed(std::size_t limit) override {
    m_closed->push_back(m_name + "@" + std::to_string(limit));
  }

 private:
  std::vector<std::string>* m_closed;  // written under the budget's lock
  std::string m_name;
  std::mutex m_lock;  // guards m_charged and m_budget
  std::size_t m_charged = 0;
  SendBudget* m_budget = nullptr;
};

}  // namespace

TEST(SendBudget, PastTheLimitTheBiggestHolderIsClosedUntilTheTotalFits) {
  std::vector<std::string> closed;
  SendBudget budget(500);
  FakeMember a(&closed, "a"), b(&closed, "b"), c(&closed, "c");
  for (FakeMember* m : {&a, &b, &c}) budget.Join(m);
  a.Queue(100);
  b.Queue(300);
  c.Queue(100);
  EXPECT_EQ(budget.GetTotal(), 500u);  // at the limit is not past it
  EXPECT_TRUE(closed.empty());
  // c passes the total, b holds the most: b goes, not the caller.
  c.Queue(100);
  EXPECT_EQ(closed, (std::vector<std::string>{"b@500"}));
  EXPECT_FALSE(b.InBudget());
  EXPECT_EQ(budget.GetTotal(), 300u);
  // What b sends or queues afterwards no longer counts.
  b.Sent(300);
  b.Queue(1000);
  EXPECT_EQ(budget.GetTotal(), 300u);
  // A lower limit closes as many as it takes, biggest first.
  a.Queue(50);
  budget.SetLimit(100);
  a.Queue(1);  // a 151, c 200
  EXPECT_EQ(closed, (std::vector<std::string>{"b@500", "c@100", "a@100"}));
  EXPECT_EQ(budget.GetTotal(), 0u);
}

TEST(SendBudget, JoiningChargesWhatIsQueuedAndLeavingGivesItBack) {
  std::vector<std::string> closed;
  SendBudget budget(1000);
  FakeMember a(&closed, "a"), b(&closed, "b");
  a.Queue(400);  // before it joins: not charged yet
  EXPECT_EQ(budget.GetTotal(), 0u);
  budget.Join(&a);
  budget.Join(&a);  // a second join changes nothing
  EXPECT_EQ(budget.GetTotal(), 400u);
  a.Sent(150);
  EXPECT_EQ(budget.GetTotal(), 250u);
  budget.Leave(&a);
  budget.Leave(&a);
  EXPECT_EQ(budget.GetTotal(), 0u);
  // A member that brings the total past the limit is closed at its join.
  b.Queue(1200);
  budget.Join(&b);
  EXPECT_EQ(closed, (std::vector<std::string>{"b@1000"}));
  EXPECT_EQ(budget.GetTotal(), 0u);
  budget.Leave(&b);  // already gone: nothing
  EXPECT_EQ(budget.GetTotal(), 0u);
}
