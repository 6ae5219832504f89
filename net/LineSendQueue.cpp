#include "net/LineSendQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/prefetch.h"
#include "platform/socket.h"
#include "platform/trace.h"

namespace {

// The most that one send is given.
constexpr std::size_t kMaxSendBytes = std::size_t(1) << 30;

using Hold = std::lock_guard<std::mutex>;

// Set while a FanOut scope with on set lives on this thread.
thread_local bool t_fanOut = false;

// Spare chunks a sleeping queue keeps.
constexpr std::size_t kKeptChunks = LineSendQueue::kKeptCapacity / sizeof(SendChunk);

template <typename T>
void TrimVector(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) > LineSendQueue::kKeptCapacity) std::vector<T>().swap(v);
}

}  // namespace

LineSendQueue::FanOut::FanOut(bool on) : m_outer(t_fanOut) { t_fanOut = on || m_outer; }

LineSendQueue::FanOut::~FanOut() { t_fanOut = m_outer; }

LineSendQueue::LineSendQueue(Link& link)
    : m_link(link), m_noWaitFlag(zarn_platform::SendNoWaitFlag()) {}

LineSendQueue::~LineSendQueue() {
  // The next connection's burst may use it.
  m_store.RecycleChain(m_queue);
  m_store.RecycleChain(m_batch);
  m_store.Trim(0);
}

bool LineSendQueue::AddQueued(std::size_t bytes) {
  m_queuedBytes += bytes;
  if (!m_budget || m_queuedBytes <= m_charged) return false;
  // Charged ahead, a step at a time: a publisher going round many
  // connections touches the shared total once per kBudgetStep per
  // connection, not once per string.
  const std::size_t target = (m_queuedBytes + kBudgetStep - 1) / kBudgetStep * kBudgetStep;
  const std::size_t more = target - m_charged;
  m_charged = target;
  return m_budget->Charge(more);
}

void LineSendQueue::SubQueued(std::size_t bytes) {
  m_queuedBytes -= bytes;
  if (!m_budget) return;
  // All back once nothing is queued; otherwise only past a step of slack,
  // so that the charge does not go to and fro across a step's edge.
  const std::size_t target =
      m_queuedBytes == 0 ? 0 : (m_queuedBytes + kBudgetStep - 1) / kBudgetStep * kBudgetStep;
  if (m_queuedBytes != 0 && m_charged <= target + kBudgetStep) return;
  m_budget->Refund(m_charged - target);
  m_charged = target;
}

bool LineSendQueue::Push(const char* text, std::size_t length) {
  bool due = false, running = false, direct = false, over = false;
  SendBudget* budget;
  int flags;
  {
    Hold hold(m_lock);
    if (m_queuedBytes + length > m_limit) return false;
    budget = m_budget;
    flags = m_noWaitFlag;
    if (flags != 0 && m_writer == WriterState::kRunning && !m_wakePending &&
        m_owner == Owner::kNobody && m_queue.bytes == 0 && !t_fanOut) {
      // Idle: the clock is looked at only now, and the string goes on this
      // thread when nothing went out for the gap.
      const auto now = std::chrono::steady_clock::now();
      if (now - m_lastSent >= m_directGap) {
        m_owner = Owner::kDirect;
        m_lastSent = now;
        direct = true;
      }
    }
    if (!direct) {
      m_store.Append(m_queue, text, length);
      m_lengths.push_back(length);
      m_queueTail.store(m_queue.Tail(), std::memory_order_relaxed);
      m_lengthsTail.store(m_lengths.data() + m_lengths.size(), std::memory_order_relaxed);
      due = m_wakePending;
      running = m_writer == WriterState::kRunning;
      m_wakePending = true;
      // Possibly no wake-up for this one: a writer whose send fails now
      // must look again (Drain).
      if (due) m_queuedWhileDue = true;
      if (!m_fanOutQueued && t_fanOut) m_fanOutQueued = true;  // the thread's flag costs a call
      if (m_lingering && m_queue.bytes >= kLingerBytes) m_lingerEnds.notify_all();
    }
    over = AddQueued(length);
  }
  if (over) budget->Enforce();
  if (direct) {
    SendDirect(text, length, flags);
    return true;
  }
  // A running writer that is due to look at the queue will see this
  // string. A writer started other than as announced is asked for.
  if (due && (running || m_link.LinkWriterStarted())) return true;
  if (!m_link.LinkWake())
    ZarnTrace("CBufferedSocket::SignalWriter  Error %d\n", m_link.LinkError());
  return true;
}

void LineSendQueue::Prefetch() const {
  // The lines a Push writes: the lock, the queue's fields and the tails
  // of its last chunk and of its lengths (last read or written by the
  // writer's swap or send, often on another core). A stale tail costs a
  // useless fetch, nothing more.
  zarn_platform::PrefetchToWrite(&m_lock);
  zarn_platform::PrefetchToWrite(&m_queuedBytes);
  if (const char* tail = m_queueTail.load(std::memory_order_relaxed)) {
    // A line takes one or two cache lines; the second may lie past the
    // storage, so its address is made without pointer arithmetic.
    zarn_platform::PrefetchToWrite(tail);
    zarn_platform::PrefetchToWrite(
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(tail) + 64));
  }
  if (const std::size_t* tail = m_lengthsTail.load(std::memory_order_relaxed))
    zarn_platform::PrefetchToWrite(tail);
}

void LineSendQueue::SendDirect(const char* text, std::size_t length, int flags) {
  std::size_t sent = 0;
  int err = 0;
  while (sent < length) {
    std::size_t chunk = length - sent;
    if (chunk > kMaxSendBytes) chunk = kMaxSendBytes;
    int n = m_link.LinkSend(text + sent, static_cast<int>(chunk), flags);
    if (n == SOCKET_ERROR && m_link.LinkError() == WSAEINTR) continue;
    if (n <= 0) {
      err = n < 0 ? m_link.LinkError() : WSAEWOULDBLOCK;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  // The link had no room: the writer, which may wait, sends the rest.
  // Another failure is the writer's: the rest stays first and goes out at
  // the next wake-up, as the writer keeps a string whose send failed.
  const bool handOff = sent < length && err == WSAEWOULDBLOCK;
  if (sent < length && !handOff && err != WSAECONNABORTED)
    ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, text);
  bool wake = false;
  {
    Hold hold(m_lock);
    SubQueued(sent);
    if (sent < length) {
      // Before whatever other threads queued meanwhile.
      m_store.Prepend(m_queue, text + sent, length - sent);
      m_lengths.insert(m_lengths.begin(), length - sent);
      m_queueTail.store(m_queue.Tail(), std::memory_order_relaxed);
    }
    m_owner = Owner::kNobody;
    if (handOff && !m_wakePending) {
      m_wakePending = true;
      wake = true;
    }
    if (m_writerWaits) m_directEnded.notify_all();
  }
  if (wake && !m_link.LinkWake() && !m_link.LinkClosed())
    ZarnTrace("CBufferedSocket::SignalWriter  Error %d\n", m_link.LinkError());
}

void LineSendQueue::WaitForDirectSender(std::unique_lock<std::mutex>& hold) {
  while (m_owner == Owner::kDirect) {
    m_writerWaits = true;
    m_directEnded.wait(hold);
  }
  m_writerWaits = false;
}

bool LineSendQueue::NewConnection() {
  Hold hold(m_lock);
  const bool stale = m_writer == WriterState::kRunning;
  m_writer = WriterState::kNone;
  m_wakePending = false;
  return stale;
}

bool LineSendQueue::WriterStarted(bool running) {
  Hold hold(m_lock);
  if (running && m_writer != WriterState::kEnded)
    m_writer = WriterState::kRunning;  // it may have ended already
  return running && m_queue.bytes != 0;
}

void LineSendQueue::WriterEnded() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_writer = WriterState::kEnded;
  m_lingerEnds.notify_all();
  WaitForDirectSender(hold);
}

void LineSendQueue::SetLimit(std::size_t bytes) {
  Hold hold(m_lock);
  m_limit = bytes > 0 ? bytes : 1;
}

std::size_t LineSendQueue::GetLimit() const {
  Hold hold(m_lock);
  return m_limit;
}

void LineSendQueue::SetDirectGap(std::chrono::nanoseconds gap) {
  Hold hold(m_lock);
  m_directGap = gap;
}

void LineSendQueue::SetLinger(std::chrono::nanoseconds linger) {
  Hold hold(m_lock);
  m_linger = m_lingerNow = linger;
}

void LineSendQueue::SetNoWaitFlag(int flags) {
  Hold hold(m_lock);
  m_noWaitFlag = flags;
}

std::size_t LineSendQueue::QueuedBytes() const {
  Hold hold(m_lock);
  return m_queuedBytes;
}

std::size_t LineSendQueue::Capacity() const {
  Hold hold(m_lock);
  return m_store.Held();
}

void LineSendQueue::Pending(std::string* bytes, std::vector<std::size_t>* lengths) const {
  // What the writer took and has not sent comes first: the rest of its
  // head string, then the strings behind it.
  bytes->clear();
  for (const SendChunk* c = m_sendChunk; c != nullptr; c = c->next) {
    const std::size_t from = c == m_sendChunk ? m_sendOffset : 0;
    bytes->append(c->bytes + from, c->size - from);
  }
  lengths->clear();
  for (std::size_t i = m_headIndex; i < m_batchLengths.size(); ++i)
    lengths->push_back(i == m_headIndex ? m_headStart + m_batchLengths[i] - m_batchSent
                                        : m_batchLengths[i]);
  Hold hold(m_lock);
  *bytes += m_queue.Extract(0, m_queue.bytes);
  lengths->insert(lengths->end(), m_lengths.begin(), m_lengths.end());
}

void LineSendQueue::CopyFrom(const LineSendQueue& other) {
  std::string queue;
  std::vector<std::size_t> lengths;
  other.Pending(&queue, &lengths);
  const std::size_t limit = other.GetLimit();
  Hold hold(m_lock);
  ResetBatch();
  m_sentUncounted = 0;
  SubQueued(m_queuedBytes);
  AddQueued(queue.size());
  m_store.RecycleChain(m_queue);
  m_store.Append(m_queue, queue.data(), queue.size());
  m_queueTail.store(m_queue.Tail(), std::memory_order_relaxed);
  m_lengths.swap(lengths);
  m_limit = limit;
  m_wakePending = false;
  m_queuedWhileDue = false;
  m_writer = WriterState::kNone;  // a copy runs no thread
  m_owner = Owner::kNobody;
}

void LineSendQueue::AttachBudget(SendBudget* budget) {
  Hold hold(m_lock);
  m_budget = budget;
  m_charged = m_queuedBytes;
  budget->Charge(m_charged);  // the budget enforces its limit itself
}

std::size_t LineSendQueue::DetachBudget() {
  Hold hold(m_lock);
  m_budget = nullptr;
  const std::size_t charged = m_charged;
  m_charged = 0;
  return charged;
}

SendBudget* LineSendQueue::Budget() const {
  Hold hold(m_lock);
  return m_budget;
}

void LineSendQueue::ResetBatch() {
  m_batchFanOut = false;
  m_store.RecycleChain(m_batch);
  m_batchFirstAt = 0;
  m_sendChunk = nullptr;
  m_sendOffset = 0;
  m_batchLengths.clear();
  m_batchSent = 0;
  m_headIndex = 0;
  m_headStart = 0;
}

void LineSendQueue::TrimStorage() {
  // Between bursts: one chunk stays for the next strings, the rest goes
  // to the process's pool; lengths' storage that grew past what steady
  // traffic needs goes back. Within a burst everything is kept, so that
  // it does not grow anew at every batch.
  m_store.Trim(kKeptChunks);
  TrimVector(m_batchLengths);
  if (m_lengths.empty()) TrimVector(m_lengths);
  // The next burst appends to the queue: it starts with the larger storage.
  if (m_lengths.empty() && m_batchLengths.capacity() > m_lengths.capacity())
    m_lengths.swap(m_batchLengths);
}

void LineSendQueue::RecycleSent() {
  // The chunks wholly before the string being sent are done with (the
  // trace of a failed send names that string from its start): they are
  // the next ones filled.
  if (m_batch.first == m_sendChunk || m_batchFirstAt + m_batch.first->size > m_headStart) return;
  Hold hold(m_lock);
  while (m_batch.first != m_sendChunk && m_batchFirstAt + m_batch.first->size <= m_headStart) {
    SendChunk* done = m_batch.first;
    m_batch.first = done->next;
    m_batchFirstAt += done->size;
    m_store.Recycle(done);
  }
  if (m_batch.first == nullptr) m_batch.last = nullptr;
  if (m_queue.bytes == 0) m_queueTail.store(m_store.NextBytes(), std::memory_order_relaxed);
}

void LineSendQueue::AdaptLinger(std::chrono::steady_clock::time_point wokenAt) {
  // Woken again soon after going to sleep: the wait was too short for
  // this traffic (a publisher going round many connections), so it grows;
  // after a quiet spell it is back at the setting.
  const auto slept = wokenAt - m_sleptAt;
  if (m_sleptAt != std::chrono::steady_clock::time_point() && slept < kLingerWindow * m_linger)
    m_lingerNow = std::min(m_lingerNow * 2, m_linger * kLingerGrowth);
  else
    m_lingerNow = m_linger;
}

void LineSendQueue::Drain() {
  bool sentAny = false, first = true;
  const auto wokenAt = m_linger.count() > 0 ? std::chrono::steady_clock::now()
                                            : std::chrono::steady_clock::time_point();
  if (m_batchSent != m_batch.bytes) {
    // Resuming what a failed send left: the strings queued by now are the
    // ones this wake-up answers.
    Hold hold(m_lock);
    m_queuedWhileDue = false;
  }
  for (;;) {
    if (m_batchSent == m_batch.bytes) {
      // The batch is out: its chunks go back to the spares, and what was
      // queued meanwhile is taken.
      const bool sent = m_batch.bytes != 0;
      // Signs of a burst: several strings in the batch, or a fan-out.
      const bool burst = m_batchLengths.size() > 1 || m_batchFanOut;
      sentAny = sentAny || sent;
      const bool closed = sent && m_link.LinkClosed();  // asked without the lock
      std::unique_lock<std::mutex> hold(m_lock);
      ResetBatch();
      // A direct sender owns the stream: what it leaves comes first.
      WaitForDirectSender(hold);
      if (first && m_linger.count() > 0) AdaptLinger(wokenAt);
      first = false;
      if (sent && (burst || m_queue.bytes != 0) && !closed && m_linger.count() > 0 &&
          m_queue.bytes < kLingerBytes && m_writer != WriterState::kEnded) {
        // In a burst: more strings are likely to come; they wait a little
        // so that one send takes them together. No direct send starts
        // meanwhile: the writer is still due.
        m_lingering = true;
        const bool full = m_lingerEnds.wait_until(
            hold, std::chrono::steady_clock::now() + m_lingerNow,
            [this] { return m_queue.bytes >= kLingerBytes || m_writer == WriterState::kEnded; });
        m_lingering = false;
        // The burst goes on: a longer wait makes fewer, fuller sends.
        if (!full && m_lengths.size() >= kLingerGrowsAt)
          m_lingerNow = std::min(m_lingerNow * 2, m_linger * kLingerGrowth);
      }
      // What went out is counted before the writer sleeps and otherwise in
      // steps, so that a burst does not touch a shared budget per batch.
      if (m_queue.bytes == 0 || m_sentUncounted >= kLingerBytes) {
        SubQueued(m_sentUncounted);
        m_sentUncounted = 0;
      }
      if (m_queue.bytes == 0) {
        m_lengths.clear();  // empty strings send nothing
        m_owner = Owner::kNobody;
        if (sentAny) m_lastSent = m_sleptAt = std::chrono::steady_clock::now();
        TrimStorage();
        m_wakePending = false;  // going to sleep: the next string must wake it
        return;
      }
      m_batch = m_queue;
      m_queue = SendChunkChain();
      m_sendChunk = m_batch.first;
      m_batchLengths.swap(m_lengths);
      m_queuedWhileDue = false;
      m_queueTail.store(m_store.NextBytes(), std::memory_order_relaxed);
      m_lengthsTail.store(m_lengths.data(), std::memory_order_relaxed);
      m_batchFanOut = m_fanOutQueued;
      m_fanOutQueued = false;
      m_owner = Owner::kWriter;
      continue;
    }
    // One chunk per send: each is far under what one send may be given.
    const std::size_t length = m_sendChunk->size - m_sendOffset;
    int sent = m_link.LinkSend(m_sendChunk->bytes + m_sendOffset, static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR && m_link.LinkError() == WSAEINTR) continue;
    if (sent <= 0) {
      // The unsent bytes stay first and go out at the next wake-up.
      int err = m_link.LinkError();
      if (sent < 0 && err != WSAEWOULDBLOCK && err != WSAECONNABORTED) {
        const std::string head =
            m_batch.Extract(m_headStart - m_batchFirstAt, m_batchLengths[m_headIndex]);
        ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, head.c_str());
      }
      const bool closed = m_link.LinkClosed();  // asked without the lock
      Hold hold(m_lock);
      SubQueued(m_sentUncounted);
      m_sentUncounted = 0;
      // Strings queued during the failed send while the writer was due
      // gave no wake-up: it tries again for them rather than sleep on them
      // until a later string comes. Those that found it not due woke it.
      if (m_queuedWhileDue && !closed && m_writer != WriterState::kEnded) {
        m_queuedWhileDue = false;
        continue;
      }
      m_wakePending = false;  // going to sleep with work left: the next string wakes it
      return;
    }
    // A short count is not an error: the rest goes out next, from where
    // the send stopped, so that each string leaves whole and once.
    m_batchSent += static_cast<std::size_t>(sent);
    m_sentUncounted += static_cast<std::size_t>(sent);
    while (m_headIndex < m_batchLengths.size() &&
           m_headStart + m_batchLengths[m_headIndex] <= m_batchSent) {
      m_headStart += m_batchLengths[m_headIndex];
      ++m_headIndex;
    }
    m_sendOffset += static_cast<std::size_t>(sent);
    if (m_sendOffset == m_sendChunk->size) {
      m_sendChunk = m_sendChunk->next;
      m_sendOffset = 0;
      RecycleSent();
    }
  }
}
