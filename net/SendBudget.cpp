#include "net/SendBudget.h"

#include <algorithm>

#include "platform/trace.h"

SendBudget::SendBudget(std::size_t limit) : m_limit(limit > 0 ? limit : 1) {}

SendBudget::~SendBudget() {
  std::lock_guard<std::mutex> hold(m_lock);
  ZARN_ASSERT_TEXT(m_members.empty(), "members left");
}

void SendBudget::SetLimit(std::size_t bytes) { m_limit.store(bytes > 0 ? bytes : 1); }

void SendBudget::Join(Member* member) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (std::find(m_members.begin(), m_members.end(), member) != m_members.end()) return;
  m_members.push_back(member);
  member->BudgetJoin(this);
  EnforceLocked();
}

void SendBudget::Leave(Member* member) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = std::find(m_members.begin(), m_members.end(), member);
  if (it == m_members.end()) return;
  m_members.erase(it);
  Refund(member->BudgetLeave());
}

void SendBudget::Enforce() {
  std::lock_guard<std::mutex> hold(m_lock);
  EnforceLocked();
}

void SendBudget::EnforceLocked() {
  // Charges move while this runs; the loop goes by the total as it is now,
  // so a burst that another connection's writer is already sending does
  // not close a second connection needlessly.
  while (m_total.load() > m_limit.load()) {
    auto biggest = m_members.end();
    std::size_t most = 0;
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
      std::size_t charged = (*it)->BudgetCharged();
      if (charged > most) {
        most = charged;
        biggest = it;
      }
    }
    if (biggest == m_members.end()) return;  // the rest is on its way back
    Member* victim = *biggest;
    m_members.erase(biggest);
    Refund(victim->BudgetLeave());
    // Still under m_lock: the victim cannot leave, nor go, meanwhile.
    victim->OnBudgetPassed(m_limit.load());
  }
}
