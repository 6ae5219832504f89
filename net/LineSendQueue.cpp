#include "net/LineSendQueue.h"

#include <cstring>
#include <mutex>

#include "platform/socket.h"
#include "platform/trace.h"

namespace {

// The most that one send is given.
constexpr std::size_t kMaxSendBytes = std::size_t(1) << 30;

using Hold = std::lock_guard<zarn_platform::CriticalSection>;

}  // namespace

LineSendQueue::LineSendQueue(Link& link)
    : m_link(link), m_noWaitFlag(zarn_platform::SendNoWaitFlag()) {}

bool LineSendQueue::AddQueued(std::size_t bytes) {
  m_queuedBytes += bytes;
  return m_budget && m_budget->Charge(bytes);
}

void LineSendQueue::SubQueued(std::size_t bytes) {
  m_queuedBytes -= bytes;
  if (m_budget) m_budget->Refund(bytes);
}

bool LineSendQueue::Push(const char* text, std::size_t length) {
  const auto now = std::chrono::steady_clock::now();
  bool due = false, running = false, direct = false, over = false;
  SendBudget* budget;
  int flags;
  {
    Hold hold(m_lock);
    if (m_queuedBytes + length > m_limit) return false;
    budget = m_budget;
    flags = m_noWaitFlag;
    if (m_writer == WriterState::kRunning && !m_wakePending && m_owner == Owner::kNobody &&
        m_queue.empty() && now - m_lastString >= m_directGap && flags != 0) {
      // Idle: this thread takes the stream and sends the string itself.
      m_owner = Owner::kDirect;
      direct = true;
    } else {
      // Amortised: both buffers keep their capacity from turn to turn.
      m_queue.append(text, length);
      m_lengths.push_back(length);
      due = m_wakePending;
      running = m_writer == WriterState::kRunning;
      m_wakePending = true;
    }
    m_lastString = now;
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
      m_queue.insert(0, text + sent, length - sent);
      m_lengths.insert(m_lengths.begin(), length - sent);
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

void LineSendQueue::WaitForDirectSender(std::unique_lock<zarn_platform::CriticalSection>& hold) {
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
  return running && !m_queue.empty();
}

void LineSendQueue::WriterEnded() {
  std::unique_lock<zarn_platform::CriticalSection> hold(m_lock);
  m_writer = WriterState::kEnded;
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
  return m_queue.capacity();
}

void LineSendQueue::Pending(std::string* bytes, std::vector<std::size_t>* lengths) const {
  // What the writer took and has not sent comes first: the rest of its
  // head string, then the strings behind it.
  bytes->assign(m_batch, m_batchSent, std::string::npos);
  lengths->clear();
  for (std::size_t i = m_headIndex; i < m_batchLengths.size(); ++i)
    lengths->push_back(i == m_headIndex ? m_headStart + m_batchLengths[i] - m_batchSent
                                        : m_batchLengths[i]);
  Hold hold(m_lock);
  *bytes += m_queue;
  lengths->insert(lengths->end(), m_lengths.begin(), m_lengths.end());
}

void LineSendQueue::CopyFrom(const LineSendQueue& other) {
  std::string queue;
  std::vector<std::size_t> lengths;
  other.Pending(&queue, &lengths);
  const std::size_t limit = other.GetLimit();
  ResetBatch();
  m_sentUncounted = 0;
  Hold hold(m_lock);
  SubQueued(m_queuedBytes);
  AddQueued(queue.size());
  m_queue.swap(queue);
  m_lengths.swap(lengths);
  m_limit = limit;
  m_wakePending = false;
  m_writer = WriterState::kNone;  // a copy runs no thread
  m_owner = Owner::kNobody;
}

void LineSendQueue::AttachBudget(SendBudget* budget) {
  Hold hold(m_lock);
  m_budget = budget;
  budget->Charge(m_queuedBytes);  // the budget enforces its limit itself
}

std::size_t LineSendQueue::DetachBudget() {
  Hold hold(m_lock);
  m_budget = nullptr;
  return m_queuedBytes;
}

SendBudget* LineSendQueue::Budget() const {
  Hold hold(m_lock);
  return m_budget;
}

void LineSendQueue::ResetBatch() {
  m_batch.clear();
  m_batchLengths.clear();
  m_batchSent = 0;
  m_headIndex = 0;
  m_headStart = 0;
  // A batch that grew past what steady traffic needs gives its storage
  // back; the next one grows again if it must.
  if (m_batch.capacity() > kKeptCapacity) std::string().swap(m_batch);
  if (m_batchLengths.capacity() * sizeof(std::size_t) > kKeptCapacity)
    std::vector<std::size_t>().swap(m_batchLengths);
}

void LineSendQueue::Drain() {
  for (;;) {
    if (m_batchSent == m_batch.size()) {
      // The batch is out: take what was queued meanwhile, by a swap that
      // hands the queue the batch's emptied storage.
      ResetBatch();
      std::unique_lock<zarn_platform::CriticalSection> hold(m_lock);
      // A direct sender owns the stream: what it leaves comes first.
      WaitForDirectSender(hold);
      SubQueued(m_sentUncounted);
      m_sentUncounted = 0;
      if (m_queue.empty()) {
        m_lengths.clear();  // empty strings send nothing
        m_owner = Owner::kNobody;
        m_wakePending = false;  // going to sleep: the next string must wake it
        return;
      }
      m_batch.swap(m_queue);
      m_batchLengths.swap(m_lengths);
      m_owner = Owner::kWriter;
      continue;
    }
    std::size_t length = m_batch.size() - m_batchSent;
    if (length > kMaxSendBytes) length = kMaxSendBytes;
    int sent = m_link.LinkSend(m_batch.data() + m_batchSent, static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR && m_link.LinkError() == WSAEINTR) continue;
    if (sent <= 0) {
      // The unsent bytes stay first and go out at the next wake-up.
      int err = m_link.LinkError();
      if (sent < 0 && err != WSAEWOULDBLOCK && err != WSAECONNABORTED) {
        const std::string head(m_batch, m_headStart, m_batchLengths[m_headIndex]);
        ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, head.c_str());
      }
      Hold hold(m_lock);
      SubQueued(m_sentUncounted);
      m_sentUncounted = 0;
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
  }
}
