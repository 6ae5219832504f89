// CThreadedSocket's life: opening, connecting, its two threads and closing.
#include "net/ThreadedSocket.h"

#include <chrono>
#include <cstring>

#include "platform/semaphore.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/trace.h"

using std::chrono::steady_clock;
using zarn_platform::SemaphoreHandle;
using zarn_platform::SocketReadiness;
using zarn_platform::SocketWakeup;
using zarn_platform::ThreadHandle;

namespace {

constexpr long kWriterSemaphoreMaximum = 100;

std::chrono::milliseconds CloseWait() {
  return std::chrono::milliseconds(CThreadedSocket::kCloseWaitMs);
}

// MillisecondsUntil: the whole milliseconds from now until t, rounded up so
// that a wait for them does not end before t; 0 once t has passed.
unsigned MillisecondsUntil(steady_clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - steady_clock::now()).count();
  if (left <= 0) return 0;
  // Below kInfinite: a longer wait is made in several turns.
  return left > 0x7fffffff ? 0x7fffffffu : static_cast<unsigned>(left);
}

// WakeupOrClose: the wake-up of a socket just made; when none can be made,
// s is closed and null returned with the error of the failed creation.
SocketWakeup* WakeupOrClose(SOCKET s) {
  SocketWakeup* wakeup = zarn_platform::CreateSocketWakeup();
  if (!wakeup) {
    int err = WSAGetLastError();
    closesocket(s);
    WSASetLastError(err);
  }
  return wakeup;
}

// JoinThread: joins a thread that has left its object and only returns; if
// even that outlasts the bound, the thread is let go to end by itself.
void JoinThread(ThreadHandle t) {
  if (zarn_platform::ThreadJoin(t, CThreadedSocket::kCloseWaitMs) !=
      zarn_platform::WaitResult::Signaled)
    zarn_platform::ThreadClose(t);
}

void SetBlocking(SOCKET s, bool blocking) {
  unsigned long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
}

}  // namespace

CThreadedSocket::CThreadedSocket()
    : m_hSocket(INVALID_SOCKET),
      m_hReaderThread(nullptr),
      m_hWriterThread(nullptr),
      m_dwReaderThreadId(0),
      m_dwWriterThreadId(0),
      m_bListening(false),
      m_bConnecting(true),
      m_hWriterSemaphore(nullptr) {}

CThreadedSocket::CThreadedSocket(const CThreadedSocket& other) : CThreadedSocket() {
  m_owner = false;
  *this = other;
}

CThreadedSocket& CThreadedSocket::operator=(const CThreadedSocket& other) {
  if (this == &other) return *this;
  if (m_owner) {
    // What this object owned goes first, as in its destructor.
    if (m_hSocket.load() != INVALID_SOCKET) Close();
    WaitClosed(steady_clock::now() + CloseWait());
  }
  std::lock_guard<std::mutex> hold(other.m_lifeLock);
  m_hSocket.store(other.m_hSocket.load());
  m_hReaderThread = other.m_hReaderThread;
  m_hWriterThread = other.m_hWriterThread;
  m_dwReaderThreadId = other.m_dwReaderThreadId;
  m_dwWriterThreadId = other.m_dwWriterThreadId;
  m_bListening.store(other.m_bListening.load());
  m_bConnecting.store(other.m_bConnecting.load());
  m_hWriterSemaphore = other.m_hWriterSemaphore;
  m_hKeptSocket.store(other.m_hKeptSocket.load());
  m_wakeup = other.m_wakeup;
  m_life.store(other.m_life.load());
  m_owner = false;
  return *this;
}

CThreadedSocket::~CThreadedSocket() {
  if (m_hSocket.load() != INVALID_SOCKET) Close();
  if (!m_owner) return;
  bool onReader = false, onWriter = false;
  if (OnOwnThread(&onReader, &onWriter)) return;  // misuse: that thread is still inside
  // The object goes only once its threads are gone: a thread held in a hook
  // past the close is waited for, and reported every kCloseWaitMs.
  while (!WaitClosed(steady_clock::now() + CloseWait())) {
    std::uint32_t readerId, writerId;
    {
      std::lock_guard<std::mutex> hold(m_lifeLock);
      readerId = m_hReaderThread ? m_dwReaderThreadId : 0;
      writerId = m_hWriterThread ? m_dwWriterThreadId : 0;
    }
    ZarnTrace("CThreadedSocket::~CThreadedSocket still waiting (reader=0x%x) (writer=0x%x)\n",
              readerId, writerId);
  }
}

// ---- opening -------------------------------------------------------------

bool CThreadedSocket::PrepareOpen() {
  // The threads of an earlier opening must be gone before a new socket
  // becomes their stop signal; they are joined here.
  bool ended = WaitClosed(steady_clock::now() + CloseWait());
  ZARN_ASSERT_TEXT(ended, "ThreadsEnded()");
  if (!ended) WSASetLastError(WSAEINVAL);
  return ended;
}

void CThreadedSocket::Open(SOCKET s, SocketWakeup* wakeup) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  // Everything as new, before the new stop signal.
  m_hKeptSocket.store(s);
  m_wakeup = wakeup;
  m_dwReaderThreadId = 0;
  m_dwWriterThreadId = 0;
  m_bListening = false;
  m_bConnecting = true;  // a new connection reports OnConnect again
  m_deadlineArmed = false;
  m_life.store(Life::Open);
  m_hSocket.store(s);
}

int CThreadedSocket::Create(unsigned port, int type, const char* address) {
  if (Socket(type, 0, AF_INET) == INVALID_SOCKET) return SOCKET_ERROR;
  SemaphoreHandle semaphore = zarn_platform::SemaphoreCreate(0, kWriterSemaphoreMaximum);
  if (!semaphore) return SOCKET_ERROR;  // the socket stays open
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    m_hWriterSemaphore = semaphore;
  }
  return Bind(port, address);
}

SOCKET CThreadedSocket::Socket(int type, int protocol, int family) {
  ZARN_ASSERT_TEXT(m_hSocket.load() == INVALID_SOCKET, "m_hSocket == INVALID_SOCKET");
  if (m_hSocket.load() != INVALID_SOCKET) Close();  // rather than leak it to its threads
  if (!PrepareOpen()) return INVALID_SOCKET;
  SOCKET s = socket(family, type, protocol);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  SocketWakeup* wakeup = WakeupOrClose(s);
  if (!wakeup) return INVALID_SOCKET;
  Open(s, wakeup);
  return s;
}

int CThreadedSocket::Listen(int backlog) {
  if (listen(m_hSocket.load(), backlog) == 0) m_bListening = true;
  return StartReader();
}

int CThreadedSocket::Connect(const char* lpszHostAddress, unsigned port) {
  ZARN_ASSERT_TEXT(lpszHostAddress != NULL, "lpszHostAddress != NULL");
  if (!lpszHostAddress) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  sockaddr_in a;
  if (!ResolveAddress(lpszHostAddress, port, &a)) return SOCKET_ERROR;
  return Connect(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int CThreadedSocket::Connect(const sockaddr* address, int length) {
  SOCKET s = m_hSocket.load();
  if (connect(s, address, static_cast<socklen_t>(length)) == 0) {
    m_bConnecting = true;
    return StartReader();
  }
  int err = WSAGetLastError();
  ZarnTrace("***************************************Error connect %d\n", err);
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
    WSASetLastError(err);
    return SOCKET_ERROR;
  }
  // Only a socket its user made non-blocking gets here: wait for the
  // outcome (a close ends the wait), then go on as the blocking path does
  // when it succeeded.
  ZarnTrace("***************************************Waiting for connection to complete\n");
  SocketWakeup* wakeup;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    wakeup = m_wakeup;
  }
  SocketReadiness sets;
  sets.write = true;
  int n = zarn_platform::SelectOne(s, sets, wakeup);
  if (n == 0) WSASetLastError(WSAENOTSOCK);  // closed meanwhile
  if (n <= 0) return SOCKET_ERROR;
  if (int pending = zarn_platform::PendingSocketError(s)) {
    WSASetLastError(pending);
    return SOCKET_ERROR;
  }
  m_bConnecting = true;
  return StartReader();
}

int CThreadedSocket::ConnectAsync(const char* host, unsigned port, unsigned timeoutMs) {
  ZARN_ASSERT_TEXT(host != NULL, "host != NULL");
  sockaddr_in a;
  if (!host || !ResolveAddress(host, port, &a)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  SOCKET s = m_hSocket.load();
  unsigned long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return SOCKET_ERROR;
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
      ZarnTrace("***************************************Error connect %d\n", err);
      SetBlocking(s, true);
      WSASetLastError(err);
      return SOCKET_ERROR;
    }
  }
  // Even a connect made at once goes through the reader, so that the
  // outcome always comes the same way.
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    if (m_life.load() != Life::Open) {  // closed meanwhile
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
    m_connectDeadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_life.store(Life::Connecting);
  }
  m_bConnecting = true;
  if (StartReader() != 0) {
    int err = WSAGetLastError();
    {
      std::lock_guard<std::mutex> hold(m_lifeLock);
      if (m_life.load() == Life::Connecting) m_life.store(Life::Open);
    }
    SetBlocking(s, true);
    WSASetLastError(err);
    return SOCKET_ERROR;
  }
  return 0;
}

void CThreadedSocket::AwaitConnect(SOCKET s, SocketWakeup* wakeup) {
  int err = 0;
  for (;;) {
    if (m_hSocket.load() == INVALID_SOCKET) return;  // closed meanwhile
    unsigned left = MillisecondsUntil(m_connectDeadline);
    if (left == 0) {
      err = WSAETIMEDOUT;
      break;
    }
    SocketReadiness sets;
    sets.write = true;
    sets.except = true;  // where Winsock reports a failed connect
    int n = zarn_platform::SelectOne(s, sets, wakeup, left);
    if (n == SOCKET_ERROR) {
      err = WSAGetLastError();
      break;
    }
    if (n == 0) continue;  // woken or timed out: look again
    err = zarn_platform::PendingSocketError(s);
    if (err == 0 && sets.write) {
      SetBlocking(s, true);  // the writer's sends wait for room
      std::lock_guard<std::mutex> hold(m_lifeLock);
      if (m_life.load() == Life::Connecting) m_life.store(Life::Open);
      return;
    }
    if (err == 0) err = WSAECONNREFUSED;
    break;
  }
  if (m_hSocket.load() == INVALID_SOCKET) return;
  ZarnTrace("***************************************Error connect %d\n", err);
  OnConnectFailed(err);  // still Connecting: its close makes no last pass
  if (m_hSocket.load() != INVALID_SOCKET) Close();
}

int CThreadedSocket::Accept(CThreadedSocket& rConnectedSocket, sockaddr* address,
                            int* addressLength) {
  ZARN_ASSERT_TEXT(rConnectedSocket.m_hSocket.load() == INVALID_SOCKET,
                   "rConnectedSocket.m_hSocket == INVALID_SOCKET");
  if (rConnectedSocket.m_hSocket.load() != INVALID_SOCKET) rConnectedSocket.Close();
  if (!rConnectedSocket.PrepareOpen()) return SOCKET_ERROR;  // the connection keeps waiting
  socklen_t length = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  SOCKET s = accept(m_hSocket.load(), address, addressLength ? &length : nullptr);
  if (addressLength) *addressLength = static_cast<int>(length);
  if (s == INVALID_SOCKET) return SOCKET_ERROR;  // its m_hSocket stays INVALID_SOCKET
  return OpenAccepted(rConnectedSocket, s);
}

int CThreadedSocket::AcceptAdmitted(CThreadedSocket& rConnectedSocket,
                                    const std::function<bool(const sockaddr_in& from)>& admit) {
  ZARN_ASSERT_TEXT(rConnectedSocket.m_hSocket.load() == INVALID_SOCKET,
                   "rConnectedSocket.m_hSocket == INVALID_SOCKET");
  if (rConnectedSocket.m_hSocket.load() != INVALID_SOCKET) rConnectedSocket.Close();
  if (!rConnectedSocket.PrepareOpen()) return SOCKET_ERROR;
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  socklen_t length = sizeof from;
  SOCKET s = accept(m_hSocket.load(), reinterpret_cast<sockaddr*>(&from), &length);
  if (s == INVALID_SOCKET) return SOCKET_ERROR;
  if (!admit(from)) {
    closesocket(s);
    WSASetLastError(WSAECONNREFUSED);
    return SOCKET_ERROR;
  }
  return OpenAccepted(rConnectedSocket, s);
}

int CThreadedSocket::OpenAccepted(CThreadedSocket& rConnectedSocket, SOCKET s) {
  SocketWakeup* wakeup = WakeupOrClose(s);
  if (!wakeup) return SOCKET_ERROR;
  rConnectedSocket.Open(s, wakeup);
  SemaphoreHandle semaphore = zarn_platform::SemaphoreCreate(0, kWriterSemaphoreMaximum);
  if (!semaphore) return SOCKET_ERROR;
  {
    std::lock_guard<std::mutex> hold(rConnectedSocket.m_lifeLock);
    rConnectedSocket.m_hWriterSemaphore = semaphore;
  }
  rConnectedSocket.StartReader();  // a failure here is not reported
  return static_cast<int>(s);
}

int CThreadedSocket::Refuse(sockaddr* address, int* addressLength) {
  socklen_t length = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  SOCKET s = accept(m_hSocket.load(), address, addressLength ? &length : nullptr);
  if (addressLength) *addressLength = static_cast<int>(length);
  if (s == INVALID_SOCKET) return SOCKET_ERROR;
  closesocket(s);
  return 0;
}

// ---- threads ---------------------------------------------------------------

unsigned CThreadedSocket::ReaderEntry(void* self) {
  return static_cast<CThreadedSocket*>(self)->SocketReader();
}

unsigned CThreadedSocket::WriterEntry(void* self) {
  return static_cast<CThreadedSocket*>(self)->SocketWriter();
}

int CThreadedSocket::StartReader() { return StartThread(true); }
int CThreadedSocket::StartWriter() { return StartThread(false); }

int CThreadedSocket::StartThread(bool reader) {
  if (!m_owner) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  ThreadHandle ended = nullptr;
  {
    // The lock is held until the handle and id are stored, so that the new
    // thread, which takes it first, sees them.
    std::lock_guard<std::mutex> hold(m_lifeLock);
    ThreadHandle& handle = reader ? m_hReaderThread : m_hWriterThread;
    // One reader, at most one writer, and none once the socket is closed.
    if (handle || m_hSocket.load() == INVALID_SOCKET) {
      WSASetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    std::uint32_t id = 0;
    ThreadHandle t = zarn_platform::ThreadCreate(reader ? ReaderEntry : WriterEntry, this, &id);
    if (!t) return SOCKET_ERROR;
    handle = t;
    (reader ? m_dwReaderThreadId : m_dwWriterThreadId) = id;
    std::swap(ended, reader ? m_endedReader : m_endedWriter);
  }
  // An earlier thread of the same kind has ended: it is joined now.
  if (ended) JoinThread(ended);
  return 0;
}

bool CThreadedSocket::OnOwnThread(bool* onReader, bool* onWriter) const {
  std::uint32_t me = zarn_platform::CurrentThreadId();
  std::lock_guard<std::mutex> hold(m_lifeLock);
  *onReader = m_hReaderThread && m_dwReaderThreadId == me;
  *onWriter = m_hWriterThread && m_dwWriterThreadId == me;
  return *onReader || *onWriter;
}

void CThreadedSocket::EndThread(bool reader) {
  std::unique_lock<std::mutex> hold(m_lifeLock);
  ThreadHandle& handle = reader ? m_hReaderThread : m_hWriterThread;
  ThreadHandle self = handle;
  handle = nullptr;
  // A writer that ended on its error path during a flush owes nothing more.
  if (!reader && Flushing()) m_life.store(Life::Closing);
  ReleaseIfIdle(hold);
  // The owner joins what ended (WaitClosed, the next opening, the
  // destructor). The last thread of an object whose close is over lets go
  // of itself instead: nothing in the object needs it any more, and an
  // owner that keeps the closed object for good (a bus that lives as long
  // as the process) would otherwise keep the finished thread too.
  // Before it goes it joins the other thread, if that one ended first.
  const bool letGo = m_life.load() == Life::Closed;
  ThreadHandle other = nullptr;
  if (letGo)
    std::swap(other, reader ? m_endedWriter : m_endedReader);
  else
    (reader ? m_endedReader : m_endedWriter) = self;
  m_lifeChanged.notify_all();
  hold.unlock();
  // From here on the owner may release the object: only locals are used.
  if (other) JoinThread(other);
  if (letGo) zarn_platform::ThreadClose(self);
}

void CThreadedSocket::JoinEnded(std::unique_lock<std::mutex>& hold) {
  ThreadHandle reader = nullptr, writer = nullptr;
  std::swap(reader, m_endedReader);
  std::swap(writer, m_endedWriter);
  if (!reader && !writer) return;
  hold.unlock();
  // Both have left the object: what is left of them is their return.
  if (reader) JoinThread(reader);
  if (writer) JoinThread(writer);
  hold.lock();
}

bool CThreadedSocket::ThreadsEnded() const {
  if (!m_owner) return true;
  std::lock_guard<std::mutex> hold(m_lifeLock);
  return !m_hReaderThread && !m_hWriterThread;
}

bool CThreadedSocket::WaitThreadsEnded(unsigned timeoutMs) {
  return WaitClosed(steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

unsigned CThreadedSocket::SocketReader() {
  std::uint32_t id;
  SocketWakeup* wakeup;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    id = m_dwReaderThreadId;
    wakeup = m_wakeup;  // stays until this thread has ended
  }
  ZarnTrace("CThreadedSocket::SocketReader( START thread_id =( 0x%x) )\n", id);
  SOCKET s;
  if (m_life.load() == Life::Connecting && (s = m_hSocket.load()) != INVALID_SOCKET)
    AwaitConnect(s, wakeup);
  while ((s = m_hSocket.load()) != INVALID_SOCKET) {
    if (TakeDeadline()) {
      OnDeadline();
      continue;
    }
    SocketReadiness sets;
    sets.read = true;
    sets.except = true;
    sets.write = m_bConnecting;
    WSASetLastError(0);
    int n = zarn_platform::SelectOne(s, sets, wakeup, ReaderWaitMs());
    int code = WSAGetLastError();
    if (n == SOCKET_ERROR) {
      ZarnTrace("CThreadedSocket::SocketReader( select error thread_id =( 0x%x) )\n", id);
      if (code != WSAENOTSOCK && m_hSocket.load() != INVALID_SOCKET) Close();
      EndThread(true);
      return static_cast<unsigned>(code);
    }
    if (sets.read && m_hSocket.load() != INVALID_SOCKET) {
      unsigned long waiting = 0;
      if (ioctlsocket(s, FIONREAD, &waiting) != 0) waiting = 0;
      if (m_bListening) {
        OnAccept(code);
      } else if (waiting == 0) {
        OnClose(code);
        DiscardEmptyDatagram(s);
      } else {
        OnReceive(code);
      }
    }
    if (sets.write && m_bConnecting && m_hSocket.load() != INVALID_SOCKET) {
      OnConnect(code);
      m_bConnecting = false;
    }
    if (sets.except && m_hSocket.load() != INVALID_SOCKET) OnExceptional(code);
    // A RequestClose ends here even when no hook closed the socket.
    if (m_life.load() == Life::Stopping && m_hSocket.load() != INVALID_SOCKET) Close();
  }
  {
    // A close that lets the writer flush: the reader, idle now, shuts the
    // socket down at the flush deadline, so that a send still blocked then
    // fails even when nobody waits for the close.
    std::unique_lock<std::mutex> hold(m_lifeLock);
    while (Flushing() && m_hWriterThread) {
      if (!m_lifeChanged.wait_until(hold, m_flushDeadline,
                                    [this] { return !Flushing() || !m_hWriterThread; }))
        HardStopLocked(m_hKeptSocket.load());
    }
  }
  ZarnTrace("CThreadedSocket::SocketReader( END thread_id =( 0x%x) )\n", id);
  EndThread(true);
  return 0;
}

unsigned CThreadedSocket::ReaderWaitMs() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  return m_deadlineArmed ? MillisecondsUntil(m_readerDeadline) : zarn_platform::kInfinite;
}

bool CThreadedSocket::TakeDeadline() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (!m_deadlineArmed || steady_clock::now() < m_readerDeadline) return false;
  m_deadlineArmed = false;  // once per SetReaderDeadline
  return m_hSocket.load() != INVALID_SOCKET;
}

void CThreadedSocket::SetReaderDeadline(unsigned timeoutMs) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  m_readerDeadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  m_deadlineArmed = true;
  zarn_platform::NudgeSocketWakeup(m_wakeup);  // the reader waits anew, until this one
}

void CThreadedSocket::ClearReaderDeadline() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  m_deadlineArmed = false;
  zarn_platform::NudgeSocketWakeup(m_wakeup);
}

void CThreadedSocket::DiscardEmptyDatagram(SOCKET s) {
  // An empty datagram keeps a datagram socket readable with 0 bytes
  // waiting; unless it is taken off, the reader would be woken again at
  // once, for ever.
  if (m_hSocket.load() == INVALID_SOCKET) return;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0 ||
      type != SOCK_DGRAM)
    return;
  unsigned long waiting = 0;
  if (ioctlsocket(s, FIONREAD, &waiting) != 0 || waiting != 0) return;
  char byte;
  zarn_platform::ReceiveNoWait(s, &byte, 1);
}

unsigned CThreadedSocket::SocketWriter() {
  std::uint32_t id;
  SemaphoreHandle semaphore;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    id = m_dwWriterThreadId;
    semaphore = m_hWriterSemaphore;  // stays until this thread has ended
  }
  ZarnTrace("CThreadedSocket::SocketWriter( START thread_id =( 0x%x) )\n", id);
  while (m_hSocket.load() != INVALID_SOCKET) {
    if (zarn_platform::SemaphoreWait(semaphore, zarn_platform::kInfinite) !=
        zarn_platform::WaitResult::Signaled) {
      ZarnTrace("CThreadedSocket::SocketWriter( WaitForSingleObject error thread_id =( %d) )\n",
                static_cast<int>(id));
      int code = WSAGetLastError();
      if (m_hSocket.load() != INVALID_SOCKET) Close();
      OnWriterEnd();
      EndThread(false);
      return static_cast<unsigned>(code);
    }
    if (m_hSocket.load() == INVALID_SOCKET) break;
    // No wait for writability first: the socket blocks, so a send waits
    // for room itself, and a close's shutdown makes a blocked send fail at
    // once. That saves a system call per wake-up.
    OnWakeup(0);
  }
  // A close made on another thread: what was queued before it goes out,
  // then the socket is shut down.
  bool lastPass;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    lastPass = m_life.load() == Life::Flushing;
    if (lastPass) m_life.store(Life::LastPass);
  }
  if (lastPass) {
    OnWakeup(0);
    HardStop(m_hKeptSocket.load());
  }
  OnWriterEnd();
  EndThread(false);
  return 0;
}

// ---- closing ---------------------------------------------------------------

void CThreadedSocket::HardStop(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  HardStopLocked(s);
}

void CThreadedSocket::HardStopLocked(SOCKET s) {
  if (Flushing()) {
    m_life.store(Life::Closing);
    m_lifeChanged.notify_all();  // the flush is over
  }
  if (s == INVALID_SOCKET || m_hKeptSocket.load() != s) return;  // already given back
  // Shutting down ends blocked sends and receives; the wake-up ends the
  // waits in select(), which closing a descriptor does not do everywhere.
  zarn_platform::ShutdownBoth(s);
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::WakeOnly(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (m_hKeptSocket.load() != s) return;
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::Close() {
  const auto now = steady_clock::now();
  if (!StartClose(now + CloseWait()) || !m_owner) return;
  bool onReader = false, onWriter = false;
  OnOwnThread(&onReader, &onWriter);
  std::unique_lock<std::mutex> hold(m_lifeLock);
  WaitOthers(hold, onReader, onWriter, now + 2 * CloseWait());
}

void CThreadedSocket::BeginClose(steady_clock::time_point flushDeadline) {
  StartClose(flushDeadline);
}

bool CThreadedSocket::StartClose(steady_clock::time_point flushDeadline) {
  if (m_hSocket.load() == INVALID_SOCKET) return false;
  bool onReader = false, onWriter = false;
  OnOwnThread(&onReader, &onWriter);
  bool graceful, closerPass;
  SOCKET s;
  std::uint32_t readerId, writerId;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    s = m_hSocket.load();
    if (s == INVALID_SOCKET) return false;  // closed by another thread
    // A close made anywhere but on the writer lets the writer send what was
    // queued before it (the peer connection queues its error replies and
    // then closes on its reader); a slow consumer's close (after
    // RequestClose) and the end of a connect under way do not.
    graceful = m_owner && !onWriter && m_hWriterSemaphore && m_life.load() == Life::Open;
    closerPass = graceful && !m_hWriterThread;
    m_life.store(!graceful ? Life::Closing : closerPass ? Life::LastPass : Life::Flushing);
    m_flushDeadline = flushDeadline;
    m_hSocket.store(INVALID_SOCKET);  // the stop signal, after the state the writer reads
    readerId = m_dwReaderThreadId;
    writerId = m_dwWriterThreadId;
    // The writer wakes, sees the stop signal and ends (after its last
    // pass). At its maximum the semaphore is awake anyway.
    if (m_owner && m_hWriterThread) zarn_platform::SemaphoreRelease(m_hWriterSemaphore, 1);
  }
  ZarnTrace("CThreadedSocket::Close (reader=0x%0x) (writer=0x%0x)%%\n", readerId, writerId);
  if (!m_owner) return true;
  if (graceful)
    WakeOnly(s);  // the waits end; the socket stays usable for the last pass
  else
    HardStop(s);
  if (closerPass) {
    // No writer runs (for instance a reader hook closed before the first
    // OnConnect): the last pass is made here, its sends bounded.
    if (unsigned left = MillisecondsUntil(flushDeadline)) {
      zarn_platform::SetSendTimeout(s, left);
      OnWakeup(0);
    }
    HardStop(s);
  }
  std::unique_lock<std::mutex> hold(m_lifeLock);
  ReleaseIfIdle(hold);  // when no thread runs, the descriptor goes now
  return true;
}

bool CThreadedSocket::WaitOthers(std::unique_lock<std::mutex>& hold, bool onReader, bool onWriter,
                                 steady_clock::time_point deadline) {
  auto othersEnded = [&] {
    return (onReader || !m_hReaderThread) && (onWriter || !m_hWriterThread);
  };
  while (!othersEnded()) {
    const bool flushing = Flushing();
    const auto until = flushing && m_flushDeadline < deadline ? m_flushDeadline : deadline;
    if (m_lifeChanged.wait_until(hold, until, othersEnded)) break;
    if (flushing && Flushing() && steady_clock::now() >= m_flushDeadline) {
      // The peer does not take what was queued: stop for good.
      HardStopLocked(m_hKeptSocket.load());
      continue;
    }
    if (steady_clock::now() >= deadline) return false;
  }
  return true;
}

bool CThreadedSocket::WaitClosed(steady_clock::time_point deadline) {
  if (!m_owner) return true;
  bool onReader, onWriter;
  if (OnOwnThread(&onReader, &onWriter)) return false;
  std::unique_lock<std::mutex> hold(m_lifeLock);
  bool ended = WaitOthers(hold, false, false, deadline);
  if (ended) {
    ReleaseIfIdle(hold);
    JoinEnded(hold);
  }
  return ended;
}

void CThreadedSocket::RequestClose() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  SOCKET s = m_hSocket.load();
  if (!m_owner || s == INVALID_SOCKET) return;
  m_life.store(Life::Stopping);
  shutdown(s, SD_BOTH);
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::ReleaseIfIdle(std::unique_lock<std::mutex>& hold) {
  (void)hold;  // held by the caller
  if (!m_owner || m_life.load() != Life::Closing || m_hReaderThread || m_hWriterThread) return;
  SOCKET kept = m_hKeptSocket.exchange(INVALID_SOCKET);
  if (kept != INVALID_SOCKET) closesocket(kept);
  zarn_platform::DestroySocketWakeup(m_wakeup);
  m_wakeup = nullptr;
  zarn_platform::SemaphoreClose(m_hWriterSemaphore);
  m_hWriterSemaphore = nullptr;
  m_life.store(Life::Closed);
}

bool CThreadedSocket::WriterStarted() const {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  return m_hWriterThread != nullptr;
}

bool CThreadedSocket::WakeWriter() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (!m_hWriterSemaphore) {
    WSASetLastError(WSAENOTSOCK);
    return false;
  }
  return zarn_platform::SemaphoreRelease(m_hWriterSemaphore, 1);
}

// ---- hooks -----------------------------------------------------------------

void CThreadedSocket::OnReceive(int) {}
void CThreadedSocket::OnWakeup(int) {}
void CThreadedSocket::OnWriterEnd() {}
void CThreadedSocket::OnExceptional(int) {}
void CThreadedSocket::OnAccept(int) {}
void CThreadedSocket::OnConnect(int) {}
void CThreadedSocket::OnClose(int) {}
void CThreadedSocket::OnConnectFailed(int) { Close(); }
void CThreadedSocket::OnDeadline() {}
