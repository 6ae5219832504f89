// SendBudget: one bound on the send-queue memory of many connections.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/export.h"

// SendBudget bounds the bytes queued and not yet sent across every
// connection that is given it (CBufferedSocket::SetSendBudget). Each
// connection charges the budget what it queues and gives back what it
// sent; once the total passes the limit, the connection holding the most
// is closed as a slow consumer, without waiting, until the total is back
// under the limit. The budget is owned by whoever creates it (the bus owns
// one) and must outlive every connection given it: a connection leaves
// its budget before it goes. Thread-safe.
//
// Lock order, outermost first: m_lock (this budget), then a member's send
// lock (CBufferedSocket::m_sendLock, taken to read or take its charge) or
// the closed member's life lock (CThreadedSocket::m_lifeLock, taken by
// the close it asks for). The send lock stays the innermost: a member
// charges under it with an atomic add and calls Enforce once it has left
// it, never taking m_lock while holding it.
class ZARN_EXPORT SendBudget {
 public:
  // kDefaultLimit: 256 MiB across all connections.
  static constexpr std::size_t kDefaultLimit = std::size_t(256) << 20;

  // Member: what a budget asks of a connection that charges it. Every
  // call is made with the budget's m_lock held, so the member cannot leave
  // meanwhile; a member takes its own send lock inside them.
  class ZARN_EXPORT Member {
   public:
    // BudgetCharged: the bytes this member has charged and not given back.
    virtual std::size_t BudgetCharged() = 0;
    // BudgetJoin: from now on charge budget, starting with what the
    // member holds queued now.
    virtual void BudgetJoin(SendBudget* budget) = 0;
    // BudgetLeave: stop charging; returns the bytes charged so far, which
    // the budget takes back.
    virtual std::size_t BudgetLeave() = 0;
    // OnBudgetPassed: the member has left the budget as the biggest
    // holder past limit: close as a slow consumer without waiting.
    virtual void OnBudgetPassed(std::size_t limit) = 0;

   protected:
    ~Member() = default;
  };

  // SendBudget: no member, nothing charged; limit at least 1.
  explicit SendBudget(std::size_t limit = kDefaultLimit);
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;
  // ~SendBudget: every member must have left (assertion "members left").
  ~SendBudget();

  // SetLimit / GetLimit: the bound (at least 1). A lower limit is enforced
  // at the next charge. Any thread.
  void SetLimit(std::size_t bytes);
  std::size_t GetLimit() const { return m_limit.load(); }
  // GetTotal: bytes charged by all members and not given back. Any thread.
  std::size_t GetTotal() const { return m_total.load(); }

  // Join / Leave: add or remove a member (Join of a member or Leave of a
  // non-member does nothing). Join enforces the limit on what the member
  // brings; Leave gives back what it charged. Any thread, with no send
  // lock held.
  void Join(Member* member);
  void Leave(Member* member);

  // Charge: adds bytes to the total; true when the total is now past the
  // limit (the caller then calls Enforce once it holds no send lock).
  // Refund: gives bytes back. Both are lock-free; members call them under
  // their own send lock so that their charge and the total agree.
  bool Charge(std::size_t bytes) { return m_total.fetch_add(bytes) + bytes > m_limit.load(); }
  void Refund(std::size_t bytes) { m_total.fetch_sub(bytes); }

  // Enforce: while the total is past the limit, the member that holds the
  // most leaves and is told OnBudgetPassed. Any thread, holding no send
  // lock.
  void Enforce();

 private:
  void EnforceLocked();

  std::atomic<std::size_t> m_limit;
  std::atomic<std::size_t> m_total{0};  // sum of the members' charges
  // Guards m_members and the choice of a member to close. Outermost lock
  // of the socket layer (see above). Not re-entrant.
  std::mutex m_lock;
  std::vector<Member*> m_members;
};
