// CBufferedSocket: a threaded stream socket that carries text lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <vector>

#include "net/SendBudget.h"
#include "net/ThreadedSocket.h"
#include "platform/export.h"
#include "platform/lock.h"

// CBufferedSocket frames what it receives into lines and sends an ordered
// queue of strings. Receiving: bytes gather in the fixed buffer buf; each
// complete line (at most 4095 bytes before its LF) goes to OnReceive(char*)
// on the reader thread. Sending: SignalWriter appends a copy of a string's
// bytes to the send queue from any thread and wakes the writer, which
// sends everything queued, in order, in as few send() calls as the socket
// takes. The queue is a byte buffer rather than a list of strings: the
// byte stream is the same, and once its capacity has grown to the traffic,
// queueing a string allocates nothing.
//
// Direct sends. When the writer runs and the connection is idle (nothing
// queued, the writer neither sending nor due to look at the queue, no other
// thread sending), SignalWriter sends the string itself, on the calling
// thread, with a send that never waits for room; only what that send did
// not take is queued for the writer, first. One sender at a time (the
// writer or one direct sender) owns the byte stream, so that it stays the
// queued strings in order, each whole and once. A string queued before the
// writer runs always waits for it. A string that comes less than
// kDirectGap after the one before it is queued instead: in a burst the
// writer gathers the strings into few sends, and the caller pays no send.
//
// Wake-ups. Before the writer runs, every SignalWriter counts one wake-up
// in the writer semaphore (at most 100; past that it reports the failure
// and the string still goes). Once the writer runs, a SignalWriter wakes it
// only when it is not already due to look at the queue, so that a busy
// writer is not handed, and every caller does not report, wake-ups it has
// no use for.
//
// Send queue limit. The bytes queued and not yet sent on one connection are
// bounded (kDefaultSendQueueLimit unless SetSendQueueLimit says otherwise).
// A SignalWriter that would pass the bound refuses its string, logs
// "CBufferedSocket::SignalWriter send queue limit %lu bytes passed, closing
// slow consumer socket %d\n" once and shuts the connection down without
// waiting; the reader thread then sees the end and closes the object. The
// caller is never made to wait for the network nor for the reader.
//
// Send budget. A connection given a SendBudget (SetSendBudget) also
// charges it what it queues; past the budget's limit, the connection of
// that budget holding the most queued bytes is closed as past the
// per-connection limit, with the same trace line (the budget's limit in
// it), without waiting.
//
// Over-long lines. A line longer than kMaxLine is discarded whole, up to
// and with its LF: "Erreur message trop long sans LF\n" is logged once for
// it and OnLineTooLong is called on the reader thread as soon as its
// length is known; what follows its LF is framed as usual.
//
// Memory. The queue and the writer's batch each keep their capacity from
// one turn to the next, up to kKeptCapacity bytes; a batch that grew past
// it (a burst, a stalled peer) gives its storage back once it is sent.
class ZARN_EXPORT CBufferedSocket : public CThreadedSocket, private SendBudget::Member {
 public:
  // kDefaultSendQueueLimit: 64 MiB of queued bytes per connection.
  static constexpr std::size_t kDefaultSendQueueLimit = std::size_t(64) << 20;
  // kMaxLine: the longest line delivered whole, LF not counted.
  static constexpr int kMaxLine = 4095;
  // kKeptCapacity: the most storage a sent batch keeps for the next one.
  static constexpr std::size_t kKeptCapacity = std::size_t(1) << 20;
  // kDirectGap: the least time since the string before for a direct send.
  static constexpr std::chrono::microseconds kDirectGap{5};

  // CBufferedSocket: empty queue, nothing held.
  CBufferedSocket();
  // Copies: the socket part as CThreadedSocket copies it, the bytes held
  // in buf and the queued strings (those not yet sent, the first one from
  // where its send stopped).
  CBufferedSocket(const CBufferedSocket& other);
  CBufferedSocket& operator=(const CBufferedSocket& other);
  // ~CBufferedSocket: closes the socket when open and waits (bounded) for
  // both threads; the strings still queued are dropped unsent.
  ~CBufferedSocket() override;

  // OnReceive (bytes): reads once and frames; reader thread.
  void OnReceive(int errorCode) override;
  // OnWakeup: sends everything queued; writer thread.
  void OnWakeup(int errorCode) override;
  // OnWriterEnd: no direct send starts any more, and the one under way
  // ends, before the writer thread (and with it the descriptor) goes.
  void OnWriterEnd() override;
  // OnConnect: starts the writer thread (its result is not looked at) and
  // notes whether one runs, for SignalWriter's wake-ups.
  void OnConnect(int errorCode) override;

  // OnReceive (line): does nothing. Called on the reader thread once per
  // complete line, in arrival order: line is NUL-terminated without its LF
  // (a CR before the LF stays), points into buf, may be changed in place
  // and is valid only during the call. Once the socket is closed (by the
  // hook or another thread) no further line is delivered.
  virtual void OnReceive(char* line);
  // Accept (buffered): accepts into a buffered socket exactly as
  // CThreadedSocket::Accept does.
  virtual int Accept(CBufferedSocket& rConnectedSocket, sockaddr* address, int* addressLength);
  using CThreadedSocket::Accept;
  // OnLineTooLong: does nothing. Called on the reader thread once per
  // incoming line longer than kMaxLine, once 4096 bytes of it came without
  // LF (after its trace line); the line is discarded whole whatever the
  // hook does. A hook may close the connection.
  virtual void OnLineTooLong();

  // SignalWriter: queues a copy of text (sent unchanged: the caller gives
  // the LF) and wakes the writer, or sends it directly (see the class
  // comment). Any thread; returns at once, without waiting for the network
  // nor the writer. A failed
  // wake-up logs "CBufferedSocket::SignalWriter  Error %d\n" and the string
  // stays queued for the next drain. Text queued after the socket was
  // closed is dropped (it would never be sent); past the queue limit, see
  // the class comment.
  void SignalWriter(const char* text);

  // SetSendQueueLimit / GetSendQueueLimit: the bound on queued bytes (at
  // least 1). Any thread.
  void SetSendQueueLimit(std::size_t bytes);
  std::size_t GetSendQueueLimit() const;
  // GetQueuedBytes: bytes queued and not yet sent. The writer counts what
  // went out each time it looks at the queue, so while it sends a batch
  // the figure may still include bytes of that batch already sent. Any
  // thread.
  std::size_t GetQueuedBytes() const;

  // SetSendBudget: from now on this connection charges budget (null: no
  // budget), leaving the one it had; what is queued now is charged at
  // once. The budget must outlive the connection's use of it: the
  // destructor leaves it first. Any thread but one holding the budget's
  // lock (no hook runs under it).
  void SetSendBudget(SendBudget* budget);
  // GetSendBudget: the budget given, or null. Any thread.
  SendBudget* GetSendBudget() const;

 protected:
  // Receive buffer: at most 4096 bytes of data and a NUL; between reads it
  // holds only the start of a line whose LF has not come. Reader thread.
  char buf[4097];
  char* ptr;  // end of the data held in buf
  // Guards m_sendQueue, m_sendLengths, m_queuedBytes, m_sendLimit,
  // m_wakePending, m_writerRunning, m_writerEnded, m_writerBatch,
  // m_directSending, m_writerWaits, m_lastString and m_budget; the
  // innermost lock (no other is taken under it; a budget's lock is taken
  // before it, see SendBudget), held only to append a string, to take the
  // queue, and to count what was sent; never across a send.
  zarn_platform::CriticalSection m_sendLock;
  // The send queue, a first-in first-out list of strings kept as their
  // bytes: the copies of the queued strings one after the other, oldest
  // first, in the order SignalWriter queued them across all threads. It
  // holds the same stream as a list of owned strings would, without one
  // allocation per string.
  std::string m_sendQueue;
  // The lengths of the strings in m_sendQueue, in the same order: where
  // each string ends, so that a failed send can name its string.
  std::vector<std::size_t> m_sendLengths;

 private:
  void SendPending();
  void SendDirect(const char* text, std::size_t length);
  // WaitForDirectSender: waits, holding hold (on m_sendLock), until no
  // direct send is under way. Writer thread (or the closing thread).
  void WaitForDirectSender(std::unique_lock<zarn_platform::CriticalSection>& hold);
  void CopyFrom(const CBufferedSocket& other);

  // ResetBatch: empties the batch, keeping its storage up to kKeptCapacity.
  void ResetBatch();
  // AddQueued / SubQueued: change m_queuedBytes and the budget's charge
  // together; m_sendLock held. AddQueued is true when the budget passed
  // its limit (Enforce it once the lock is left).
  bool AddQueued(std::size_t bytes);
  void SubQueued(std::size_t bytes);
  // SendBudget::Member, called under the budget's lock.
  std::size_t BudgetCharged() override;
  void BudgetJoin(SendBudget* budget) override;
  std::size_t BudgetLeave() override;
  void OnBudgetPassed(std::size_t limit) override;
  // CloseSlowConsumer: the slow-consumer trace line with limit, once, and
  // a close that does not wait.
  void CloseSlowConsumer(std::size_t limit);
  // Frame: delivers the complete lines held in buf and keeps the start of
  // the next one; reader thread.
  void Frame();

  std::size_t m_queuedBytes = 0;                     // queued, not yet counted as sent (m_sendLock)
  std::size_t m_sendLimit = kDefaultSendQueueLimit;  // (m_sendLock)
  // A wake-up was given that the writer has not yet answered by looking at
  // the queue (m_sendLock).
  bool m_wakePending = false;
  // OnConnect started the writer thread of this connection (m_sendLock),
  // so that SignalWriter need not ask CThreadedSocket whether one runs.
  bool m_writerRunning = false;
  // The writer of this connection has ended (m_sendLock): no direct send
  // may start, the descriptor may be given back at any time.
  bool m_writerEnded = false;
  // The writer holds a batch not wholly sent (m_sendLock): it owns the
  // stream until the batch is out.
  bool m_writerBatch = false;
  // A thread sends a string directly (m_sendLock): it owns the stream.
  bool m_directSending = false;
  // The writer waits for the direct sender to end (m_sendLock).
  bool m_writerWaits = false;
  // When the last string was queued or sent directly (m_sendLock).
  std::chrono::steady_clock::time_point m_lastString;
  // Signalled when a direct send ends while the writer waits (m_sendLock).
  std::condition_variable_any m_directEnded;
  // Writer thread only (or the closing thread's last pass when no writer
  // runs): the batch taken off the queue in one swap, its strings'
  // lengths, the bytes of it that went out, the first string not wholly
  // sent (its index and where it starts in m_batch), and the bytes sent
  // that m_queuedBytes still counts.
  std::string m_batch;
  std::vector<std::size_t> m_batchLengths;
  std::size_t m_batchSent = 0;
  std::size_t m_headIndex = 0;
  std::size_t m_headStart = 0;
  std::size_t m_sentUncounted = 0;
  std::atomic<bool> m_limitPassed{false};  // the slow-consumer close was made
  // The budget charged with m_queuedBytes (m_sendLock for this member's
  // use; the pointer is set and cleared under the budget's lock too).
  SendBudget* m_budget = nullptr;
  // Reader thread: an over-long line is being discarded up to its LF.
  bool m_discarding = false;
};
