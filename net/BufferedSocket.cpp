#include "net/BufferedSocket.h"

#include <cstring>
#include <mutex>

#include "platform/trace.h"

namespace {

// The most that one send() is given.
constexpr std::size_t kMaxSendBytes = std::size_t(1) << 30;

}  // namespace

CBufferedSocket::CBufferedSocket() : ptr(buf) { buf[0] = '\0'; }

CBufferedSocket::CBufferedSocket(const CBufferedSocket& other) : CThreadedSocket(other), ptr(buf) {
  buf[0] = '\0';
  CopyFrom(other);
}

CBufferedSocket& CBufferedSocket::operator=(const CBufferedSocket& other) {
  if (this == &other) return *this;
  CThreadedSocket::operator=(other);
  CopyFrom(other);
  return *this;
}

void CBufferedSocket::CopyFrom(const CBufferedSocket& other) {
  std::size_t held = static_cast<std::size_t>(other.ptr - other.buf);
  std::memcpy(buf, other.buf, held);
  ptr = buf + held;
  *ptr = '\0';
  // What the other's writer took and has not sent comes first: the rest
  // of its head string, then the strings behind it.
  std::string queue(other.m_batch, other.m_batchSent, std::string::npos);
  std::vector<std::size_t> lengths;
  for (std::size_t i = other.m_headIndex; i < other.m_batchLengths.size(); ++i)
    lengths.push_back(i == other.m_headIndex
                          ? other.m_headStart + other.m_batchLengths[i] - other.m_batchSent
                          : other.m_batchLengths[i]);
  std::size_t limit;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(
        const_cast<CBufferedSocket&>(other).m_sendLock);
    queue += other.m_sendQueue;
    lengths.insert(lengths.end(), other.m_sendLengths.begin(), other.m_sendLengths.end());
    limit = other.m_sendLimit;
  }
  ResetBatch();
  m_sentUncounted = 0;
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  SubQueued(m_queuedBytes);
  AddQueued(queue.size());
  m_sendQueue.swap(queue);
  m_sendLengths.swap(lengths);
  m_sendLimit = limit;
  m_wakePending = false;
  m_writerRunning = false;  // a copy runs no thread
  m_writerBatch = false;
}

CBufferedSocket::~CBufferedSocket() {
  // The budget no longer counts on this object, then both threads end
  // before the queue and the buffer they use go.
  SetSendBudget(nullptr);
  if (m_hSocket.load() != INVALID_SOCKET) Close();
  WaitThreadsEnded(kCloseWaitMs);
}

void CBufferedSocket::OnConnect(int) {
  // A new connection: what an earlier one left in the wake-up state no
  // longer holds.
  bool stale;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    stale = m_writerRunning;
    m_writerRunning = false;
    m_writerEnded = false;
    m_wakePending = false;
  }
  StartWriter();
  const bool running = WriterStarted();
  bool queued;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    m_writerRunning = running && !m_writerEnded;  // it may have ended already
    queued = !m_sendQueue.empty();
  }
  // Strings queued on a reopened socket before this point may have left
  // their wake-up to a writer of the earlier connection.
  if (stale && running && queued) WakeWriter();
}

void CBufferedSocket::OnReceive(char*) {}

void CBufferedSocket::OnLineTooLong() {}

int CBufferedSocket::Accept(CBufferedSocket& rConnectedSocket, sockaddr* address,
                            int* addressLength) {
  return CThreadedSocket::Accept(rConnectedSocket, address, addressLength);
}

void CBufferedSocket::OnReceive(int) {
  // Framing leaves at most 4095 bytes held, so there is always room.
  const std::size_t room = static_cast<std::size_t>((buf + 4096) - ptr);
  int n = Receive(ptr, static_cast<int>(room), 0);
  if (n == SOCKET_ERROR) {
    int err = GetLastError();
    if (err != WSAESHUTDOWN)
      ZarnTrace("error Receive %d socket %d\n", err, static_cast<int>(m_hSocket.load()));
    Close();
    return;
  }
  if (n == 0) {
    Close();
    return;
  }
  if (m_discarding) {
    // The rest of an over-long line: dropped up to and with its LF, and
    // whatever follows that LF is framed as usual.
    const char* lf = static_cast<const char*>(std::memchr(ptr, '\n', static_cast<std::size_t>(n)));
    if (!lf) return;
    m_discarding = false;
    const std::size_t after = static_cast<std::size_t>(ptr + n - (lf + 1));
    std::memmove(buf, lf + 1, after);
    ptr = buf + after;
  } else {
    ptr += n;
  }
  ZARN_ASSERT_TEXT(ptr < (buf + sizeof(buf)), "ptr < (buf +sizeof( buf ))");
  *ptr = '\0';
  Frame();
}

void CBufferedSocket::Frame() {
  char* line = buf;
  char* lf;
  while (m_hSocket.load() != INVALID_SOCKET && (lf = std::strchr(line, '\n')) != nullptr) {
    *lf = '\0';
    OnReceive(line);
    line = lf + 1;
  }
  if (m_hSocket.load() == INVALID_SOCKET) {
    ptr = buf;  // closed: the rest is dropped
    return;
  }
  // The text search stops at a NUL: what follows one in this read is
  // dropped, and the start of a line before it waits for its LF.
  std::size_t left = std::strlen(line);
  if (left > kMaxLine) {
    // 4096 bytes without LF: the line cannot be delivered; it goes whole.
    ZarnTrace("Erreur message trop long sans LF\n");
    m_discarding = true;
    ptr = buf;
    OnLineTooLong();
    return;
  }
  if (left > 0 && line != buf) std::memmove(buf, line, left);
  ptr = buf + left;
}

void CBufferedSocket::SignalWriter(const char* text) {
  if (!text || IsClosed() || m_limitPassed.load()) return;  // it would never be sent
  const std::size_t length = std::strlen(text);
  const auto now = std::chrono::steady_clock::now();
  bool refused = false, due = false, running = false, direct = false, over = false;
  std::size_t limit;
  SendBudget* budget;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    limit = m_sendLimit;
    budget = m_budget;
    if (m_queuedBytes + length > m_sendLimit) {
      refused = true;
    } else if (m_writerRunning && !m_wakePending && !m_writerBatch && !m_directSending &&
               m_sendQueue.empty() && now - m_lastString >= kDirectGap &&
               zarn_platform::SendNoWaitFlag() != 0) {
      // Idle: this thread takes the stream and sends the string itself.
      m_lastString = now;
      m_directSending = true;
      over = AddQueued(length);
      direct = true;
    } else {
      // Amortised: both buffers keep their capacity from turn to turn.
      m_sendQueue.append(text, length);
      m_sendLengths.push_back(length);
      over = AddQueued(length);
      m_lastString = now;
      due = m_wakePending;
      running = m_writerRunning;
      m_wakePending = true;
    }
  }
  if (refused) {
    CloseSlowConsumer(limit);
    return;
  }
  if (over) budget->Enforce();
  if (direct) {
    SendDirect(text, length);
    return;
  }
  // A running writer that is due to look at the queue will see this
  // string. A writer started other than by OnConnect is asked for.
  if (due && (running || WriterStarted())) return;
  if (!WakeWriter()) ZarnTrace("CBufferedSocket::SignalWriter  Error %d\n", GetLastError());
}

void CBufferedSocket::SendDirect(const char* text, std::size_t length) {
  const int flags = zarn_platform::SendNoWaitFlag();
  std::size_t sent = 0;
  int err = 0;
  while (sent < length) {
    std::size_t chunk = length - sent;
    if (chunk > kMaxSendBytes) chunk = kMaxSendBytes;
    int n = Send(text + sent, static_cast<int>(chunk), flags);
    if (n == SOCKET_ERROR && GetLastError() == WSAEINTR) continue;
    if (n <= 0) {
      err = n < 0 ? GetLastError() : WSAEWOULDBLOCK;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  // The socket had no room: the writer, which may wait, sends the rest.
  // Another failure is the writer's: the rest stays first and goes out at
  // the next wake-up, as the writer keeps a string whose send failed.
  const bool handOff = sent < length && err == WSAEWOULDBLOCK;
  if (sent < length && !handOff && err != WSAECONNABORTED)
    ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, text);
  bool wake = false;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    SubQueued(sent);
    if (sent < length) {
      // Before whatever other threads queued meanwhile.
      m_sendQueue.insert(0, text + sent, length - sent);
      m_sendLengths.insert(m_sendLengths.begin(), length - sent);
    }
    m_directSending = false;
    if (handOff && !m_wakePending) {
      m_wakePending = true;
      wake = true;
    }
    if (m_writerWaits) m_directEnded.notify_all();
  }
  if (wake && !WakeWriter() && !IsClosed())
    ZarnTrace("CBufferedSocket::SignalWriter  Error %d\n", GetLastError());
}

void CBufferedSocket::WaitForDirectSender(std::unique_lock<zarn_platform::CriticalSection>& hold) {
  while (m_directSending) {
    m_writerWaits = true;
    m_directEnded.wait(hold);
  }
  m_writerWaits = false;
}

void CBufferedSocket::OnWriterEnd() {
  std::unique_lock<zarn_platform::CriticalSection> hold(m_sendLock);
  m_writerEnded = true;
  m_writerRunning = false;
  WaitForDirectSender(hold);
}

void CBufferedSocket::CloseSlowConsumer(std::size_t limit) {
  if (m_limitPassed.exchange(true)) return;
  ZarnTrace(
      "CBufferedSocket::SignalWriter send queue limit %lu bytes passed, closing slow consumer "
      "socket %d\n",
      static_cast<unsigned long>(limit), static_cast<int>(m_hSocket.load()));
  // No wait here: the caller may hold a lock that the reader waits for.
  RequestClose();
}

bool CBufferedSocket::AddQueued(std::size_t bytes) {
  m_queuedBytes += bytes;
  return m_budget && m_budget->Charge(bytes);
}

void CBufferedSocket::SubQueued(std::size_t bytes) {
  m_queuedBytes -= bytes;
  if (m_budget) m_budget->Refund(bytes);
}

void CBufferedSocket::SetSendBudget(SendBudget* budget) {
  SendBudget* old;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    old = m_budget;
  }
  if (old == budget) return;
  if (old) old->Leave(this);
  if (budget) budget->Join(this);
}

SendBudget* CBufferedSocket::GetSendBudget() const {
  std::lock_guard<zarn_platform::CriticalSection> hold(
      const_cast<CBufferedSocket*>(this)->m_sendLock);
  return m_budget;
}

std::size_t CBufferedSocket::BudgetCharged() {
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  return m_queuedBytes;
}

void CBufferedSocket::BudgetJoin(SendBudget* budget) {
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  m_budget = budget;
  budget->Charge(m_queuedBytes);  // the caller enforces the limit
}

std::size_t CBufferedSocket::BudgetLeave() {
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  m_budget = nullptr;
  return m_queuedBytes;
}

void CBufferedSocket::OnBudgetPassed(std::size_t limit) { CloseSlowConsumer(limit); }

void CBufferedSocket::SetSendQueueLimit(std::size_t bytes) {
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  m_sendLimit = bytes > 0 ? bytes : 1;
}

std::size_t CBufferedSocket::GetSendQueueLimit() const {
  std::lock_guard<zarn_platform::CriticalSection> hold(
      const_cast<CBufferedSocket*>(this)->m_sendLock);
  return m_sendLimit;
}

std::size_t CBufferedSocket::GetQueuedBytes() const {
  std::lock_guard<zarn_platform::CriticalSection> hold(
      const_cast<CBufferedSocket*>(this)->m_sendLock);
  return m_queuedBytes;
}

void CBufferedSocket::OnWakeup(int) { SendPending(); }

void CBufferedSocket::ResetBatch() {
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

void CBufferedSocket::SendPending() {
  for (;;) {
    if (m_batchSent == m_batch.size()) {
      // The batch is out: take what was queued meanwhile, by a swap that
      // hands the queue the batch's emptied storage.
      ResetBatch();
      std::unique_lock<zarn_platform::CriticalSection> hold(m_sendLock);
      // A direct sender owns the stream: what it leaves comes first.
      WaitForDirectSender(hold);
      SubQueued(m_sentUncounted);
      m_sentUncounted = 0;
      if (m_sendQueue.empty()) {
        m_sendLengths.clear();  // empty strings send nothing
        m_writerBatch = false;
        m_wakePending = false;  // going to sleep: the next string must wake it
        return;
      }
      m_batch.swap(m_sendQueue);
      m_batchLengths.swap(m_sendLengths);
      m_writerBatch = true;
      continue;
    }
    std::size_t length = m_batch.size() - m_batchSent;
    if (length > kMaxSendBytes) length = kMaxSendBytes;
    int sent = Send(m_batch.data() + m_batchSent, static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR && GetLastError() == WSAEINTR) continue;
    if (sent <= 0) {
      // The unsent bytes stay first and go out at the next wake-up.
      int err = GetLastError();
      if (sent < 0 && err != WSAEWOULDBLOCK && err != WSAECONNABORTED) {
        const std::string head(m_batch, m_headStart, m_batchLengths[m_headIndex]);
        ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, head.c_str());
      }
      std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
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
