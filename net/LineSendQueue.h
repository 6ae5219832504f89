// LineSendQueue: the send side of a line connection, apart from its socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "net/SendBudget.h"
#include "net/SendChunks.h"
#include "platform/export.h"

// LineSendQueue keeps the strings that callers on any thread queue for one
// connection and sends them in order, each whole and once, through the
// Link it is given (the socket, or a test's fake). The strings are kept as
// bytes in fixed-size chunks (SendChunkStore) and a list of their lengths;
// the writer takes the whole queue in one swap (a batch) and sends it a
// chunk per send, resuming after short counts. Each chunk sent goes back
// to the queue's spares and is the next one filled, while it is still in
// cache: a burst of any length appends without regrowing or copying what
// is queued. Once the writer has sent everything and goes to sleep, the
// queue keeps kKeptCapacity of spare storage and gives the rest to the
// process's pool (at most SendChunkStore::kPoolBytes), where the next
// burst on any connection takes it from; the lengths' storage beyond
// kKeptCapacity goes back.
//
// Who owns the stream (Owner, under m_lock): nobody, the writer (holding a
// batch not wholly sent) or one direct sender. Only the owner sends, so
// that the stream stays the queued strings in order. A caller that finds
// the connection idle (writer running, nothing queued, nobody owning the
// stream, no wake-up pending) and quiet (nothing went out for at least the
// direct gap) becomes the direct sender and sends its string on its own
// thread with a send that never waits; only what that send did not take
// is queued for the writer, first. The clock is read only on an idle
// connection: in a burst the writer is due and a string is only appended.
// A string pushed inside a FanOut scope never goes directly: one publish
// to many connections costs an append per connection, and their writers
// send in batches. Direct sends are off where the platform has no such
// send (SetNoWaitFlag(0), the default on Windows).
//
// Batching: once the writer has sent a batch that shows a burst (several
// strings, a string pushed in a FanOut scope, or strings queued during
// its send) and fewer than kLingerBytes wait, it waits for more (the
// burst going on, or a fan-out publisher coming round again), up to the
// linger time or until kLingerBytes are queued, before it takes the next
// batch. It stays due meanwhile, so that the strings that come need no
// wake-up and go out together in one send. The first string a sleeping
// writer is woken for goes at once; after a lone string (an exchange of
// requests and replies) it does not wait; a writer that waited in vain
// goes to sleep; a closing connection's writer does not wait. A writer
// whose wait ran out with kLingerGrowsAt strings come (the burst goes
// on), or that is woken again soon after it went to sleep (a publisher
// going round many connections takes longer than the wait), doubles its
// wait, up to kLingerGrowth times the setting; one woken after a quiet
// spell is back at the setting. So a string waits at most that long in a
// burst.
//
// Writer (WriterState, under m_lock): none yet, running, ended. Strings
// queued before it runs wait for it, their wake-ups counted by the link.
//
// Limit: past the per-connection limit Push refuses the string (the caller
// closes the connection). A budget given by AttachBudget is charged with
// the queued bytes, rounded up to kBudgetStep and ahead by at most one
// more step (so that a publish to many connections touches the shared
// total about once per step per connection rather than per string), and
// given everything back once nothing is queued; past its limit Push
// enforces it.
//
// Threads: Push and the settings from any thread; Drain, on the writer
// only (or on a closing thread when no writer runs); WriterEnded once, on
// the writer, as its last act. Not copyable; CopyFrom takes a snapshot.
class ZARN_EXPORT LineSendQueue {
 public:
  // kDefaultLimit: 64 MiB of queued bytes per connection.
  static constexpr std::size_t kDefaultLimit = std::size_t(64) << 20;
  // kKeptCapacity: the spare byte storage a sleeping queue keeps (one
  // chunk), and the most its lengths' storage keeps.
  static constexpr std::size_t kKeptCapacity = sizeof(SendChunk);
  // kDefaultDirectGap: the least time since a string last went out for
  // a direct send.
  static constexpr std::chrono::nanoseconds kDefaultDirectGap{5000};
  // kDefaultLinger: the longest a writer in a burst waits for more.
  static constexpr std::chrono::nanoseconds kDefaultLinger{100000};
  // kLingerWindow, kLingerGrowth: a writer woken within kLingerWindow
  // times the setting of going to sleep doubles its wait, up to
  // kLingerGrowth times the setting.
  static constexpr int kLingerWindow = 4;
  static constexpr int kLingerGrowth = 10;
  // kLingerGrowsAt: strings come during a wait that ran out, for it to
  // double.
  static constexpr std::size_t kLingerGrowsAt = 4;
  // kBudgetStep: the steps in which a budget is charged and refunded.
  static constexpr std::size_t kBudgetStep = std::size_t(4) << 10;
  // kLingerBytes: queued bytes that end a writer's wait at once; with a
  // longest line after them they still fit one chunk, so one send.
  static constexpr std::size_t kLingerBytes = std::size_t(48) << 10;

  // Link: what the queue sends through. Calls come without m_lock held.
  class ZARN_EXPORT Link {
   public:
    // LinkSend: one send; flags 0 (may wait for room) or the no-wait flag.
    // The count sent, or SOCKET_ERROR with LinkError set.
    virtual int LinkSend(const char* data, int length, int flags) = 0;
    // LinkError: the calling thread's last socket error.
    virtual int LinkError() = 0;
    // LinkWake: one wake-up of the writer; false when it failed.
    virtual bool LinkWake() = 0;
    // LinkWriterStarted: a writer thread runs (also one not announced by
    // WriterStarted).
    virtual bool LinkWriterStarted() = 0;
    // LinkClosed: the connection was closed (a failed wake-up is then
    // expected and not reported).
    virtual bool LinkClosed() = 0;

   protected:
    ~Link() = default;
  };

  // FanOut: while one with on set lives on a thread, the strings that
  // thread pushes are queued for the writers, never sent directly (for a
  // caller handing one text to many connections). Scopes nest; each
  // gives back the setting it found. Not copyable.
  class ZARN_EXPORT FanOut {
   public:
    explicit FanOut(bool on);
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

   private:
    bool m_outer;
  };

  // LineSendQueue: empty, no writer; link must outlive the queue.
  explicit LineSendQueue(Link& link);
  // ~LineSendQueue: gives its storage to the process's pool.
  ~LineSendQueue();
  LineSendQueue(const LineSendQueue&) = delete;
  LineSendQueue& operator=(const LineSendQueue&) = delete;

  // Push: queues a copy of text[0, length) and wakes the writer, or sends
  // it directly (see above). Returns at once, never waiting for the link
  // nor the writer. False when the string would pass the limit (it is
  // dropped). A failed wake-up logs "CBufferedSocket::SignalWriter  Error
  // %d\n"; the string stays queued for the next drain.
  bool Push(const char* text, std::size_t length);

  // Prefetch: a hint, no lock: starts bringing to this core the lines the
  // next Push will write (the lock, the queue's tail), so that a caller
  // going round many queues overlaps one queue's fetch with its work on
  // the one before. Any thread; changes nothing.
  void Prefetch() const;

  // Drain: sends everything queued (waiting between batches, see
  // Batching), until the queue is empty or a send stops short with an
  // error (the unsent bytes stay first; an error other than
  // WSAEWOULDBLOCK and WSAECONNABORTED logs "CBufferedSocket::OnWakeup
  // error %d Sending buffer %s \n" with the string it stopped in). Strings
  // queued during the failed send while it was due gave no wake-up: unless
  // the link was closed, it sends again at once for them.
  void Drain();

  // Writer lifecycle. NewConnection: a connection (re)opened, no writer of
  // it yet; true when a writer of an earlier connection was running.
  // WriterStarted: running tells whether the new writer runs; true when
  // strings queued meanwhile need a wake-up of it. WriterEnded: no direct
  // send starts any more, and it returns once the one under way ended.
  bool NewConnection();
  bool WriterStarted(bool running);
  void WriterEnded();

  // Settings, any thread. The limit is at least 1. The direct gap and the
  // no-wait flag (0: no direct send) are for tests and benchmarks.
  void SetLimit(std::size_t bytes);
  std::size_t GetLimit() const;
  void SetDirectGap(std::chrono::nanoseconds gap);
  // SetLinger: the writer's wait in a burst (0: none).
  void SetLinger(std::chrono::nanoseconds linger);
  void SetNoWaitFlag(int flags);

  // QueuedBytes: queued and not yet counted as sent (the writer counts
  // what went out before it sleeps, and in a burst once per kLingerBytes
  // sent). Any thread.
  std::size_t QueuedBytes() const;
  // Pending: the bytes not yet sent, and their strings' lengths (the
  // first one from where its send stopped). Not while Drain runs.
  void Pending(std::string* bytes, std::vector<std::size_t>* lengths) const;
  // CopyFrom: takes other's pending strings as its own queue, and its
  // limit; no writer. Not while either's Drain runs.
  void CopyFrom(const LineSendQueue& other);
  // Capacity: the byte storage the queue holds now (queued, being sent
  // and spare chunks). Any thread.
  std::size_t Capacity() const;

  // Budget (see SendBudget::Member): AttachBudget charges budget with what
  // is queued from now on; DetachBudget stops and returns the charge
  // (which may be ahead of what is queued, see Limit).
  // Called under the budget's lock.
  void AttachBudget(SendBudget* budget);
  std::size_t DetachBudget();
  SendBudget* Budget() const;

 private:
  enum class Owner { kNobody, kWriter, kDirect };
  enum class WriterState { kNone, kRunning, kEnded };

  void SendDirect(const char* text, std::size_t length, int flags);
  void WaitForDirectSender(std::unique_lock<std::mutex>& hold);
  void AdaptLinger(std::chrono::steady_clock::time_point wokenAt);
  void ResetBatch();
  void RecycleSent();
  void TrimStorage();
  bool AddQueued(std::size_t bytes);
  void SubQueued(std::size_t bytes);

  Link& m_link;
  // Guards every field below it but the writer's batch (whose chunks go
  // back to m_store under it); the socket layer's innermost lock but the
  // chunk pool's (a budget's lock comes before it, see SendBudget):
  // held to append, to take the queue and to count what was sent, never
  // across a send. Not re-entrant: nothing called under it takes it.
  mutable std::mutex m_lock;
  SendChunkStore m_store;              // where m_queue's chunks come from
  SendChunkChain m_queue;              // the strings' bytes, oldest first
  std::vector<std::size_t> m_lengths;  // their lengths, in the same order
  // Where the next string goes in m_queue and m_lengths, as last set;
  // written under m_lock, read by Prefetch without it (a hint only).
  std::atomic<const char*> m_queueTail{nullptr};
  std::atomic<const std::size_t*> m_lengthsTail{nullptr};
  std::size_t m_queuedBytes = 0;  // queued, not yet counted as sent
  std::size_t m_limit = kDefaultLimit;
  SendBudget* m_budget = nullptr;  // charged with m_charged
  std::size_t m_charged = 0;       // m_queuedBytes rounded up, in steps (see Limit)
  Owner m_owner = Owner::kNobody;
  WriterState m_writer = WriterState::kNone;
  // A wake-up was given that the writer has not yet answered by looking
  // at the queue.
  bool m_wakePending = false;
  bool m_writerWaits = false;  // the writer waits for the direct sender
  std::chrono::nanoseconds m_directGap = kDefaultDirectGap;
  int m_noWaitFlag;
  // When a string last went out: the start of the last direct send, or
  // the end of the writer's last batch.
  std::chrono::steady_clock::time_point m_lastSent;
  std::condition_variable m_directEnded;                  // the direct sender ended
  std::chrono::nanoseconds m_linger = kDefaultLinger;     // the setting
  std::chrono::nanoseconds m_lingerNow = kDefaultLinger;  // the wait now, grown in fan-out
  std::chrono::steady_clock::time_point m_sleptAt;        // the writer last went to sleep
  bool m_lingering = false;                               // the writer waits for more
  bool m_fanOutQueued = false;                            // a queued string came in a FanOut scope
  std::condition_variable m_lingerEnds;  // kLingerBytes queued, or the writer ended

  // Writer only: the batch taken off the queue in one swap (m_batch.bytes
  // stays its size while its first chunks, wholly sent, go back to
  // m_store), where its chunks start from (the batch offset of
  // m_batch.first), the chunk being sent and where in it, its strings'
  // lengths, the bytes of it that went out, the first string not wholly
  // sent (its index and where it starts in the batch), and the bytes sent
  // that m_queuedBytes still counts.
  SendChunkChain m_batch;
  std::size_t m_batchFirstAt = 0;
  SendChunk* m_sendChunk = nullptr;
  std::size_t m_sendOffset = 0;
  std::vector<std::size_t> m_batchLengths;
  std::size_t m_batchSent = 0;
  std::size_t m_headIndex = 0;
  std::size_t m_headStart = 0;
  std::size_t m_sentUncounted = 0;
  bool m_batchFanOut = false;  // a string of the batch came in a FanOut scope
  // Under m_lock: a string was queued while the writer was due (so it may
  // have given no wake-up) since the writer last took the queue or resumed.
  bool m_queuedWhileDue = false;
};
