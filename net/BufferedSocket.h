// CBufferedSocket: a threaded stream socket that carries text lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "net/LineSendQueue.h"
#include "net/SendBudget.h"
#include "net/ThreadedSocket.h"
#include "platform/export.h"

// CBufferedSocket frames what it receives into lines and sends an ordered
// queue of strings. Receiving: one read takes what the socket holds, up to
// the fixed buffer buf (kReceiveBuffer bytes), so that a burst of lines
// costs a read per buffer rather than per line; each complete line (at
// most 4095 bytes before its LF) goes to OnReceive(char*) on the reader
// thread. Sending: SignalWriter hands a string to the send
// queue (m_sendQueue, a LineSendQueue sending through this socket), from
// any thread; the writer thread sends everything queued, in order, in as
// few send() calls as the socket takes, and an idle connection sends a
// string directly on the caller's thread with a send that never waits
// (see LineSendQueue).
//
// Wake-ups. Before the writer runs, every SignalWriter counts one wake-up
// in the writer semaphore (at most 100; past that it reports the failure
// and the string still goes). Once the writer runs, a SignalWriter wakes it
// only when it is not already due to look at the queue.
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
class ZARN_EXPORT CBufferedSocket : public CThreadedSocket,
                                    private SendBudget::Member,
                                    private LineSendQueue::Link {
 public:
  // kDefaultSendQueueLimit: 64 MiB of queued bytes per connection.
  static constexpr std::size_t kDefaultSendQueueLimit = LineSendQueue::kDefaultLimit;
  // kMaxLine: the longest line delivered whole, LF not counted.
  static constexpr int kMaxLine = 4095;
  // kReceiveBuffer: the most bytes one read takes, with those held of a
  // line not yet ended (at most kMaxLine).
  static constexpr int kReceiveBuffer = 65536;
  // kKeptCapacity: the most storage each send buffer keeps from one burst
  // to the next.
  static constexpr std::size_t kKeptCapacity = LineSendQueue::kKeptCapacity;
  // FanOut: while one with on set lives on a thread, SignalWriter on that
  // thread never sends directly (see LineSendQueue::FanOut).
  using FanOut = LineSendQueue::FanOut;

  // CBufferedSocket: empty queue, nothing held.
  CBufferedSocket();
  // Copies: the socket part as CThreadedSocket copies it, the bytes held
  // in buf and the queued strings (those not yet sent, the first one from
  // where its send stopped); no budget.
  CBufferedSocket(const CBufferedSocket& other);
  CBufferedSocket& operator=(const CBufferedSocket& other);
  // ~CBufferedSocket: leaves its budget, closes the socket when open and
  // waits (bounded) for both threads; the strings still queued are
  // dropped unsent.
  ~CBufferedSocket() override;

  // OnReceive (bytes): reads once and frames; reader thread.
  void OnReceive(int errorCode) override;
  // OnWakeup: sends everything queued; writer thread.
  void OnWakeup(int errorCode) override;
  // OnWriterEnd: no direct send starts any more, and the one under way
  // ends, before the writer thread (and with it the descriptor) goes.
  void OnWriterEnd() override;
  // OnConnect: starts the writer thread (its result is not looked at) and
  // tells the send queue whether one runs.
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
  // incoming line longer than kMaxLine, as soon as a read shows it longer
  // (its LF further than kMaxLine bytes on, or more than kMaxLine bytes
  // of it without LF), after its trace line; the line is discarded whole
  // whatever the hook does. A hook may close the connection.
  virtual void OnLineTooLong();

  // SignalWriter: queues a copy of text (sent unchanged: the caller gives
  // the LF) and wakes the writer, or sends it directly. Any thread;
  // returns at once, without waiting for the network nor the writer. A
  // failed wake-up logs "CBufferedSocket::SignalWriter  Error %d\n" and
  // the string stays queued for the next drain. Text queued after the
  // socket was closed is dropped (it would never be sent); past the queue
  // limit, see the class comment.
  void SignalWriter(const char* text);
  // SignalWriter: the same for the length bytes of text, known to the caller.
  void SignalWriter(const char* text, std::size_t length);
  // PrefetchSend: a hint before a SignalWriter to come (LineSendQueue::
  // Prefetch). Any thread.
  void PrefetchSend() const { m_sendQueue.Prefetch(); }

  // SetSendQueueLimit / GetSendQueueLimit: the bound on queued bytes (at
  // least 1). Any thread.
  void SetSendQueueLimit(std::size_t bytes);
  std::size_t GetSendQueueLimit() const;
  // GetQueuedBytes: bytes queued and not yet sent. The writer counts what
  // went out before it sleeps, and in a burst once per 64 KiB sent, so
  // while it sends the figure may still include up to that much already
  // sent. Any thread.
  std::size_t GetQueuedBytes() const;

  // SetSendBudget: from now on this connection charges budget (null: no
  // budget), leaving the one it had; what is queued now is charged at
  // once. The budget must outlive the connection's use of it: the
  // destructor leaves it first. Any thread but one holding the budget's
  // lock (no hook runs under it).
  void SetSendBudget(SendBudget* budget);
  // GetSendBudget: the budget given, or null (also once this connection
  // was closed by it). Any thread.
  SendBudget* GetSendBudget() const;

 protected:
  // Receive buffer: at most kReceiveBuffer bytes of data and a NUL;
  // between reads it holds only the start of a line whose LF has not come
  // (at most kMaxLine bytes). Reader thread.
  char buf[kReceiveBuffer + 1];
  char* ptr;  // end of the data held in buf
  // The send queue: the strings waiting to be sent, in the order
  // SignalWriter queued them across all threads. It guards itself with a
  // lock of its own, the innermost of the socket layer.
  LineSendQueue m_sendQueue;

 private:
  // LineSendQueue::Link: the socket under the queue.
  int LinkSend(const char* data, int length, int flags) override;
  int LinkError() override;
  bool LinkWake() override;
  bool LinkWriterStarted() override;
  bool LinkClosed() override;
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
  void CopyFrom(const CBufferedSocket& other);

  std::atomic<bool> m_limitPassed{false};  // the slow-consumer close was made
  // Reader thread: an over-long line is being discarded up to its LF.
  bool m_discarding = false;
};
