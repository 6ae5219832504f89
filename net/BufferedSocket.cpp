#include "net/BufferedSocket.h"

#include <cstring>
#include <mutex>

#include "platform/trace.h"

namespace {

// The most that one send() is given: small strings are gathered up to this
// size; a longer string goes out from its own storage.
constexpr std::size_t kBatchBytes = 64 * 1024;
// The most that one send() is given from one long string.
constexpr std::size_t kMaxSendBytes = std::size_t(1) << 30;

}  // namespace

CBufferedSocket::CBufferedSocket()
    : ptr(buf),
      m_queuedBytes(0),
      m_sendLimit(kDefaultSendQueueLimit),
      m_wakePending(false),
      m_pendingIndex(0),
      m_pendingOffset(0),
      m_limitPassed(false) {
  buf[0] = '\0';
}

CBufferedSocket::CBufferedSocket(const CBufferedSocket& other)
    : CThreadedSocket(other),
      ptr(buf),
      m_queuedBytes(0),
      m_sendLimit(kDefaultSendQueueLimit),
      m_wakePending(false),
      m_pendingIndex(0),
      m_pendingOffset(0),
      m_limitPassed(false) {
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
  std::vector<std::string> queue;
  for (std::size_t i = other.m_pendingIndex; i < other.m_pending.size(); ++i)
    queue.push_back(i == other.m_pendingIndex ? other.m_pending[i].substr(other.m_pendingOffset)
                                              : other.m_pending[i]);
  std::size_t limit;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(
        const_cast<CBufferedSocket&>(other).m_sendLock);
    queue.insert(queue.end(), other.m_sendQueue.begin(), other.m_sendQueue.end());
    limit = other.m_sendLimit;
  }
  std::size_t bytes = 0;
  for (const auto& s : queue) bytes += s.size();
  std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
  m_sendQueue.swap(queue);
  m_queuedBytes = bytes;
  m_sendLimit = limit;
}

CBufferedSocket::~CBufferedSocket() {
  // Both threads end before the queue and the buffer they use go.
  if (m_hSocket.load() != INVALID_SOCKET) Close();
  WaitThreadsEnded(kCloseWaitMs);
}

void CBufferedSocket::OnConnect(int) { StartWriter(); }

void CBufferedSocket::OnReceive(char*) {}

int CBufferedSocket::Accept(CBufferedSocket& rConnectedSocket, sockaddr* address,
                            int* addressLength) {
  return CThreadedSocket::Accept(rConnectedSocket, address, addressLength);
}

void CBufferedSocket::OnReceive(int) {
  std::size_t room = static_cast<std::size_t>((buf + 4096) - ptr);
  if (room == 0) {
    // 4096 bytes without LF: drop them; the waiting bytes stay on the
    // socket and the reader comes back at once.
    ZarnTrace("Erreur message trop long sans LF\n");
    ptr = buf;
    return;
  }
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
  ptr += n;
  ZARN_ASSERT_TEXT(ptr < (buf + sizeof(buf)), "ptr < (buf +sizeof( buf ))");
  *ptr = '\0';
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
  if (left > 0 && line != buf) std::memmove(buf, line, left);
  ptr = buf + left;
}

void CBufferedSocket::SignalWriter(const char* text) {
  if (!text || IsClosed() || m_limitPassed.load()) return;  // it would never be sent
  std::string copy(text);  // the one allocation, made outside the lock
  const std::size_t length = copy.size();
  bool refused = false, wake = false;
  std::size_t limit;
  {
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    limit = m_sendLimit;
    if (m_queuedBytes + length > m_sendLimit) {
      refused = true;
    } else {
      m_sendQueue.push_back(std::move(copy));
      m_queuedBytes += length;
      wake = !m_wakePending;
      m_wakePending = true;
    }
  }
  if (refused) {
    if (!m_limitPassed.exchange(true)) {
      ZarnTrace(
          "CBufferedSocket::SignalWriter send queue limit %lu bytes passed, closing slow consumer "
          "socket %d\n",
          static_cast<unsigned long>(limit), static_cast<int>(m_hSocket.load()));
      // No wait here: the caller may hold a lock that the reader waits for.
      RequestClose();
    }
    return;
  }
  // A running writer that is due to look at the queue will see this string.
  if (!wake && WriterStarted()) return;
  if (!WakeWriter()) ZarnTrace("CBufferedSocket::SignalWriter  Error %d\n", GetLastError());
}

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

void CBufferedSocket::SendPending() {
  for (;;) {
    // Skip what is wholly sent (and empty strings, which send nothing).
    while (m_pendingIndex < m_pending.size() &&
           m_pendingOffset == m_pending[m_pendingIndex].size()) {
      ++m_pendingIndex;
      m_pendingOffset = 0;
    }
    if (m_pendingIndex == m_pending.size()) {
      m_pending.clear();
      m_pendingIndex = 0;
      m_pendingOffset = 0;
      {
        std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
        if (m_sendQueue.empty()) {
          m_wakePending = false;  // going to sleep: the next string must wake it
          return;
        }
        m_pending.swap(m_sendQueue);  // both keep their storage for the next turn
      }
      continue;
    }
    const std::string& head = m_pending[m_pendingIndex];
    const char* data;
    std::size_t length = head.size() - m_pendingOffset;
    if (length >= kBatchBytes || m_pendingIndex + 1 == m_pending.size()) {
      data = head.data() + m_pendingOffset;
      if (length > kMaxSendBytes) length = kMaxSendBytes;
    } else {
      m_batch.assign(head, m_pendingOffset, std::string::npos);
      for (std::size_t i = m_pendingIndex + 1;
           i < m_pending.size() && m_batch.size() + m_pending[i].size() <= kBatchBytes; ++i)
        m_batch += m_pending[i];
      data = m_batch.data();
      length = m_batch.size();
    }
    int sent = Send(data, static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR && GetLastError() == WSAEINTR) continue;
    if (sent <= 0) {
      // The string stays at the head and goes first at the next wake-up.
      int err = GetLastError();
      if (sent < 0 && err != WSAEWOULDBLOCK && err != WSAECONNABORTED)
        ZarnTrace("CBufferedSocket::OnWakeup error %d Sending buffer %s \n", err, head.c_str());
      std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
      m_wakePending = false;  // going to sleep with work left: the next string wakes it
      return;
    }
    // A short count is not an error: the rest goes out next, from where
    // the send stopped, so that each string leaves whole and once.
    std::size_t left = static_cast<std::size_t>(sent);
    while (left > 0) {
      std::size_t rest = m_pending[m_pendingIndex].size() - m_pendingOffset;
      if (left >= rest) {
        left -= rest;
        ++m_pendingIndex;
        m_pendingOffset = 0;
      } else {
        m_pendingOffset += left;
        left = 0;
      }
    }
    std::lock_guard<zarn_platform::CriticalSection> hold(m_sendLock);
    m_queuedBytes -= static_cast<std::size_t>(sent);
  }
}
