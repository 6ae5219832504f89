#include "net/BufferedSocket.h"

#include <cstring>

#include "platform/trace.h"

CBufferedSocket::CBufferedSocket() : ptr(buf), m_sendQueue(*this) { buf[0] = '\0'; }

CBufferedSocket::CBufferedSocket(const CBufferedSocket& other)
    : CThreadedSocket(other),
      SendBudget::Member(),
      LineSendQueue::Link(),
      ptr(buf),
      m_sendQueue(*this) {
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
  m_sendQueue.CopyFrom(other.m_sendQueue);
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
  const bool stale = m_sendQueue.NewConnection();
  StartWriter();
  // Strings queued on a reopened socket before this point may have left
  // their wake-up to a writer of the earlier connection.
  if (m_sendQueue.WriterStarted(WriterStarted()) && stale) WakeWriter();
}

void CBufferedSocket::OnReceive(char*) {}

void CBufferedSocket::OnLineTooLong() {}

int CBufferedSocket::Accept(CBufferedSocket& rConnectedSocket, sockaddr* address,
                            int* addressLength) {
  return CThreadedSocket::Accept(rConnectedSocket, address, addressLength);
}

void CBufferedSocket::OnReceive(int) {
  // Framing leaves at most kMaxLine bytes held, so there is always room.
  const std::size_t room = static_cast<std::size_t>((buf + kReceiveBuffer) - ptr);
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
    if (lf - line > kMaxLine) {
      // A whole over-long line in one read: it goes, up to and with its LF.
      ZarnTrace("Erreur message trop long sans LF\n");
      OnLineTooLong();
    } else {
      *lf = '\0';
      OnReceive(line);
    }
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
    // More than kMaxLine bytes without LF: the line cannot be delivered;
    // it goes whole.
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
  if (text) SignalWriter(text, std::strlen(text));
}

void CBufferedSocket::SignalWriter(const char* text, std::size_t length) {
  if (!text || IsClosed() || m_limitPassed.load()) return;  // it would never be sent
  if (!m_sendQueue.Push(text, length)) CloseSlowConsumer(m_sendQueue.GetLimit());
}

void CBufferedSocket::OnWakeup(int) { m_sendQueue.Drain(); }

void CBufferedSocket::OnWriterEnd() { m_sendQueue.WriterEnded(); }

void CBufferedSocket::CloseSlowConsumer(std::size_t limit) {
  if (m_limitPassed.exchange(true)) return;
  ZarnTrace(
      "CBufferedSocket::SignalWriter send queue limit %lu bytes passed, closing slow consumer "
      "socket %d\n",
      static_cast<unsigned long>(limit), static_cast<int>(m_hSocket.load()));
  // No wait here: the caller may hold a lock that the reader waits for.
  RequestClose();
}

void CBufferedSocket::SetSendQueueLimit(std::size_t bytes) { m_sendQueue.SetLimit(bytes); }

std::size_t CBufferedSocket::GetSendQueueLimit() const { return m_sendQueue.GetLimit(); }

std::size_t CBufferedSocket::GetQueuedBytes() const { return m_sendQueue.QueuedBytes(); }

void CBufferedSocket::SetSendBudget(SendBudget* budget) {
  SendBudget* old = m_sendQueue.Budget();
  if (old == budget) return;
  if (old) old->Leave(this);
  if (budget) budget->Join(this);
}

SendBudget* CBufferedSocket::GetSendBudget() const { return m_sendQueue.Budget(); }

std::size_t CBufferedSocket::BudgetCharged() { return m_sendQueue.QueuedBytes(); }

void CBufferedSocket::BudgetJoin(SendBudget* budget) { m_sendQueue.AttachBudget(budget); }

std::size_t CBufferedSocket::BudgetLeave() { return m_sendQueue.DetachBudget(); }

void CBufferedSocket::OnBudgetPassed(std::size_t limit) { CloseSlowConsumer(limit); }

int CBufferedSocket::LinkSend(const char* data, int length, int flags) {
  return Send(data, length, flags);
}

int CBufferedSocket::LinkError() { return GetLastError(); }

bool CBufferedSocket::LinkWake() { return WakeWriter(); }

bool CBufferedSocket::LinkWriterStarted() { return WriterStarted(); }

bool CBufferedSocket::LinkClosed() { return IsClosed(); }
