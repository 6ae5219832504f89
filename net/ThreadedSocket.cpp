#include "net/ThreadedSocket.h"

#include <chrono>
#include <cstring>

#include "platform/trace.h"

using zarn_platform::SemaphoreHandle;
using zarn_platform::SocketReadiness;
using zarn_platform::SocketWakeup;
using zarn_platform::ThreadHandle;

namespace {

constexpr long kWriterSemaphoreMaximum = 100;

sockaddr_in MakeAddress(std::uint32_t addressNetworkOrder, unsigned port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = addressNetworkOrder;
  return a;
}

std::chrono::milliseconds CloseWait() {
  return std::chrono::milliseconds(CThreadedSocket::kCloseWaitMs);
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
      m_hWriterSemaphore(nullptr),
      m_hKeptSocket(INVALID_SOCKET),
      m_wakeup(nullptr),
      m_life(0),
      m_closed(false),
      m_finalPass(false),
      m_closeRequested(false),
      m_owner(true) {}

CThreadedSocket::CThreadedSocket(const CThreadedSocket& other)
    : m_hSocket(INVALID_SOCKET),
      m_hKeptSocket(INVALID_SOCKET),
      m_life(0),
      m_closed(false),
      m_finalPass(false),
      m_closeRequested(false),
      m_owner(false) {
  *this = other;
}

CThreadedSocket& CThreadedSocket::operator=(const CThreadedSocket& other) {
  if (this == &other) return *this;
  if (m_owner && m_hSocket.load() != INVALID_SOCKET) Close();
  if (m_owner) {
    WaitThreadsEnded(kCloseWaitMs);
    std::unique_lock<std::mutex> hold(m_lifeLock);
    ReleaseIfIdle(hold);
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
  m_closed.store(other.m_closed.load());
  m_owner = false;
  return *this;
}

CThreadedSocket::~CThreadedSocket() {
  if (m_hSocket.load() != INVALID_SOCKET) Close();
  if (!m_owner) return;
  bool onReader = false, onWriter = false;
  if (!OnOwnThread(&onReader, &onWriter)) WaitThreadsEnded(kCloseWaitMs);
  std::unique_lock<std::mutex> hold(m_lifeLock);
  ReleaseIfIdle(hold);
}

// ---- opening -------------------------------------------------------------

namespace {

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

// AddressText: a's dotted address and port.
void AddressText(const sockaddr_in& a, std::string& address, unsigned& port) {
  port = ntohs(a.sin_port);
  address = inet_ntoa(a.sin_addr);
}

}  // namespace

void CThreadedSocket::WaitPreviousLife() {
  // A closed object opened again: its old threads must be gone before the
  // new socket becomes their stop signal.
  if (!ThreadsEnded()) WaitThreadsEnded(kCloseWaitMs);
  std::unique_lock<std::mutex> hold(m_lifeLock);
  ReleaseIfIdle(hold);
}

void CThreadedSocket::Open(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  m_hKeptSocket.store(s);
  m_life.fetch_add(1);  // before the new stop signal, which the loops read first
  m_closed.store(false);
  m_finalPass.store(false);
  m_closeRequested.store(false);
  m_connectPending.store(false);
  m_deadlineArmed = false;
  m_flushing = false;
  m_bListening = false;
  m_bConnecting = true;  // a new connection reports OnConnect again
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
  WaitPreviousLife();
  SOCKET s = socket(family, type, protocol);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  SocketWakeup* wakeup = WakeupOrClose(s);
  if (!wakeup) return INVALID_SOCKET;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    m_wakeup = wakeup;
  }
  Open(s);
  return s;
}

int CThreadedSocket::Bind(unsigned port, const char* address) {
  std::uint32_t n = INADDR_ANY;
  if (address) {
    n = inet_addr(address);
    if (n == INADDR_NONE) {
      WSASetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
  }
  sockaddr_in a = MakeAddress(n, port);
  return Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int CThreadedSocket::Listen(int backlog) {
  if (listen(m_hSocket.load(), backlog) == 0) m_bListening = true;
  return StartReader();
}

bool CThreadedSocket::ResolveHost(const char* host, std::uint32_t* address) {
  *address = inet_addr(host);
  if (*address != INADDR_NONE) return true;
  if (zarn_platform::LookupHostAddress(host, address)) return true;
  WSASetLastError(WSAEINVAL);
  return false;
}

int CThreadedSocket::Connect(const char* lpszHostAddress, unsigned port) {
  ZARN_ASSERT_TEXT(lpszHostAddress != NULL, "lpszHostAddress != NULL");
  if (!lpszHostAddress) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::uint32_t n;
  if (!ResolveHost(lpszHostAddress, &n)) return SOCKET_ERROR;
  sockaddr_in a = MakeAddress(n, port);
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
  // outcome, then go on as the blocking path does when it succeeded.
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
  std::uint32_t n;
  if (!host || !ResolveHost(host, &n)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  sockaddr_in a = MakeAddress(n, port);
  SOCKET s = m_hSocket.load();
  unsigned long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return SOCKET_ERROR;
  int err = 0;
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
      ZarnTrace("***************************************Error connect %d\n", err);
      unsigned long off = 0;
      ioctlsocket(s, FIONBIO, &off);
      WSASetLastError(err);
      return SOCKET_ERROR;
    }
  }
  // Even a connect made at once goes through the reader, so that the
  // outcome always comes the same way.
  m_connectDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  m_connectPending.store(true);
  m_bConnecting = true;
  if (StartReader() != 0) {
    err = WSAGetLastError();
    m_connectPending.store(false);
    unsigned long off = 0;
    ioctlsocket(s, FIONBIO, &off);
    WSASetLastError(err);
    return SOCKET_ERROR;
  }
  return 0;
}

bool CThreadedSocket::AwaitConnect(SOCKET s, SocketWakeup* wakeup) {
  using std::chrono::steady_clock;
  int err = 0;
  for (;;) {
    if (m_hSocket.load() == INVALID_SOCKET) return false;  // closed meanwhile
    auto now = steady_clock::now();
    if (now >= m_connectDeadline) {
      err = WSAETIMEDOUT;
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_connectDeadline - now).count();
    SocketReadiness sets;
    sets.write = true;
    sets.except = true;  // where Winsock reports a failed connect
    int n = zarn_platform::SelectOne(s, sets, wakeup, static_cast<unsigned>(left));
    if (n == SOCKET_ERROR) {
      err = WSAGetLastError();
      break;
    }
    if (n == 0) continue;  // woken or timed out: look again
    err = zarn_platform::PendingSocketError(s);
    if (err == 0 && sets.write) {
      unsigned long off = 0;  // the writer's sends wait for room
      ioctlsocket(s, FIONBIO, &off);
      m_connectPending.store(false);
      return true;
    }
    if (err == 0) err = WSAECONNREFUSED;
    break;
  }
  if (m_hSocket.load() == INVALID_SOCKET) return false;
  ZarnTrace("***************************************Error connect %d\n", err);
  OnConnectFailed(err);
  m_connectPending.store(false);
  if (m_hSocket.load() != INVALID_SOCKET) Close();
  return false;
}

int CThreadedSocket::Refuse(sockaddr* address, int* addressLength) {
  socklen_t length = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  SOCKET s = accept(m_hSocket.load(), address, addressLength ? &length : nullptr);
  if (addressLength) *addressLength = static_cast<int>(length);
  if (s == INVALID_SOCKET) return SOCKET_ERROR;
  closesocket(s);
  return 0;
}

int CThreadedSocket::Accept(CThreadedSocket& rConnectedSocket, sockaddr* address,
                            int* addressLength) {
  ZARN_ASSERT_TEXT(rConnectedSocket.m_hSocket.load() == INVALID_SOCKET,
                   "rConnectedSocket.m_hSocket == INVALID_SOCKET");
  if (rConnectedSocket.m_hSocket.load() != INVALID_SOCKET) rConnectedSocket.Close();
  rConnectedSocket.WaitPreviousLife();
  socklen_t length = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  SOCKET s = accept(m_hSocket.load(), address, addressLength ? &length : nullptr);
  if (addressLength) *addressLength = static_cast<int>(length);
  if (s == INVALID_SOCKET) {
    rConnectedSocket.m_hSocket.store(INVALID_SOCKET);
    return SOCKET_ERROR;
  }
  SocketWakeup* wakeup = WakeupOrClose(s);
  if (!wakeup) return SOCKET_ERROR;
  {
    std::lock_guard<std::mutex> hold(rConnectedSocket.m_lifeLock);
    rConnectedSocket.m_wakeup = wakeup;
  }
  rConnectedSocket.Open(s);
  SemaphoreHandle semaphore = zarn_platform::SemaphoreCreate(0, kWriterSemaphoreMaximum);
  if (!semaphore) return SOCKET_ERROR;
  {
    std::lock_guard<std::mutex> hold(rConnectedSocket.m_lifeLock);
    rConnectedSocket.m_hWriterSemaphore = semaphore;
  }
  rConnectedSocket.StartReader();  // a failure here is not reported
  return static_cast<int>(s);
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
  // The lock is held until the handle and id are stored, so that the new
  // thread, which takes it first, sees them.
  std::lock_guard<std::mutex> hold(m_lifeLock);
  ThreadHandle& handle = reader ? m_hReaderThread : m_hWriterThread;
  if (handle) {  // one reader, at most one writer
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::uint32_t id = 0;
  ThreadHandle t = zarn_platform::ThreadCreate(reader ? ReaderEntry : WriterEntry, this, &id);
  if (!t) return SOCKET_ERROR;
  handle = t;
  (reader ? m_dwReaderThreadId : m_dwWriterThreadId) = id;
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
  m_lifeChanged.notify_all();
  ReleaseIfIdle(hold);
  hold.unlock();
  // From here on the owner may release the object: only locals are used.
  zarn_platform::ThreadClose(self);
}

bool CThreadedSocket::ThreadsEnded() const {
  if (!m_owner) return true;
  std::lock_guard<std::mutex> hold(m_lifeLock);
  return !m_hReaderThread && !m_hWriterThread;
}

bool CThreadedSocket::WaitThreadsEnded(unsigned timeoutMs) {
  return WaitClosed(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

unsigned CThreadedSocket::SocketReader() {
  std::uint32_t id;
  SocketWakeup* wakeup;
  unsigned life;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    id = m_dwReaderThreadId;
    wakeup = m_wakeup;  // stays until this thread has ended
    life = m_life.load();
  }
  ZarnTrace("CThreadedSocket::SocketReader( START thread_id =( 0x%x) )\n", id);
  SOCKET s;
  if (m_connectPending.load() && (s = m_hSocket.load()) != INVALID_SOCKET) AwaitConnect(s, wakeup);
  while ((s = m_hSocket.load()) != INVALID_SOCKET && m_life.load() == life) {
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
    if (m_closeRequested.load() && m_hSocket.load() != INVALID_SOCKET) Close();
  }
  {
    // A close that lets the writer flush: the reader, idle now, shuts the
    // socket down at the flush deadline, so that a send blocked then fails
    // even when nobody waits for the close.
    std::unique_lock<std::mutex> hold(m_lifeLock);
    while (m_flushing && m_hWriterThread) {
      if (!m_lifeChanged.wait_until(hold, m_flushDeadline,
                                    [this] { return !m_flushing || !m_hWriterThread; }))
        HardStopLocked(m_hKeptSocket.load());
    }
  }
  ZarnTrace("CThreadedSocket::SocketReader( END thread_id =( 0x%x) )\n", id);
  EndThread(true);
  return 0;
}

unsigned CThreadedSocket::ReaderWaitMs() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (!m_deadlineArmed) return zarn_platform::kInfinite;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(m_readerDeadline -
                                                           std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Well below kInfinite: a longer deadline is waited for in several turns.
  return left.count() > 0x7fffffff ? 0x7fffffffu : static_cast<unsigned>(left.count());
}

bool CThreadedSocket::TakeDeadline() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (!m_deadlineArmed || std::chrono::steady_clock::now() < m_readerDeadline) return false;
  m_deadlineArmed = false;  // once per SetReaderDeadline
  return m_hSocket.load() != INVALID_SOCKET;
}

void CThreadedSocket::SetReaderDeadline(unsigned timeoutMs) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  m_readerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  m_deadlineArmed = true;
  zarn_platform::NudgeSocketWakeup(m_wakeup);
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
  unsigned life;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    id = m_dwWriterThreadId;
    semaphore = m_hWriterSemaphore;  // both stay until this thread has ended
    life = m_life.load();
  }
  ZarnTrace("CThreadedSocket::SocketWriter( START thread_id =( 0x%x) )\n", id);
  while (m_hSocket.load() != INVALID_SOCKET && m_life.load() == life) {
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
    if (m_hSocket.load() == INVALID_SOCKET || m_life.load() != life) break;
    // No wait for writability first: the socket blocks, so a send waits
    // for room itself, and a close's shutdown makes a blocked send fail at
    // once. That saves a system call per wake-up.
    OnWakeup(0);
  }
  // A close made on another thread: what was queued before it goes out,
  // then the socket is shut down (which also ends a send still blocked at
  // the flush deadline, when the reader or a waiting owner shuts it first).
  if (m_finalPass.exchange(false)) {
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
  m_flushing = false;
  if (m_hKeptSocket.load() != s) return;  // already given back
  // Shutting down ends blocked sends and receives; the wake-up ends the
  // waits in select(), which closing a descriptor does not do everywhere.
  shutdown(s, SD_BOTH);
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::WakeOnly(SOCKET s) {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  if (m_hKeptSocket.load() != s) return;
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::Close() {
  const auto now = std::chrono::steady_clock::now();
  if (!StartClose(now + CloseWait())) return;
  if (!m_owner) return;
  bool onReader = false, onWriter = false;
  OnOwnThread(&onReader, &onWriter);
  std::unique_lock<std::mutex> hold(m_lifeLock);
  WaitOthers(hold, onReader, onWriter, now + 2 * CloseWait());
  ReleaseIfIdle(hold);
}

void CThreadedSocket::BeginClose(std::chrono::steady_clock::time_point flushDeadline) {
  StartClose(flushDeadline);
}

bool CThreadedSocket::StartClose(std::chrono::steady_clock::time_point flushDeadline) {
  if (m_hSocket.load() == INVALID_SOCKET) return false;
  bool onReader = false, onWriter = false;
  OnOwnThread(&onReader, &onWriter);
  // A close made anywhere but on the writer lets the writer send what was
  // queued before it (the peer connection queues its error replies and then
  // closes on its reader); a slow consumer's close, or one that ends a
  // connect still under way, does not.
  bool graceful, writer;
  SOCKET s;
  std::uint32_t readerId, writerId;
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    s = m_hSocket.load();
    if (s == INVALID_SOCKET) return false;  // closed by another thread
    graceful = m_owner && !onWriter && m_hWriterSemaphore && !m_closeRequested.load() &&
               !m_connectPending.load();
    // Before the stop signal, which the writer reads first.
    if (graceful) m_finalPass.store(true);
    m_flushing = graceful;
    m_flushDeadline = flushDeadline;
    m_hSocket.store(INVALID_SOCKET);
    m_closed.store(true);
    readerId = m_dwReaderThreadId;
    writerId = m_dwWriterThreadId;
    writer = m_hWriterThread != nullptr;
  }
  ZarnTrace("CThreadedSocket::Close (reader=0x%0x) (writer=0x%0x)%%\n", readerId, writerId);
  if (!m_owner) return true;
  if (graceful)
    WakeOnly(s);  // the waits end; the socket stays usable for the last pass
  else
    HardStop(s);
  {
    std::lock_guard<std::mutex> hold(m_lifeLock);
    // The writer wakes, sees the stop signal and ends (after its last
    // pass). At its maximum the semaphore is awake anyway.
    if (m_hWriterThread) zarn_platform::SemaphoreRelease(m_hWriterSemaphore, 1);
  }
  if (graceful && !writer && m_finalPass.exchange(false)) {
    // No writer runs (for instance a reader hook closed before the first
    // OnConnect): the last pass is made here, its sends bounded.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(flushDeadline -
                                                             std::chrono::steady_clock::now());
    if (left.count() > 0) {
      zarn_platform::SetSendTimeout(s, static_cast<unsigned>(left.count()));
      OnWakeup(0);
    }
    HardStop(s);
  }
  return true;
}

bool CThreadedSocket::WaitOthers(std::unique_lock<std::mutex>& hold, bool onReader, bool onWriter,
                                 std::chrono::steady_clock::time_point deadline) {
  auto othersEnded = [&] {
    return (onReader || !m_hReaderThread) && (onWriter || !m_hWriterThread);
  };
  while (!othersEnded()) {
    auto until = deadline;
    const bool flushing = m_flushing;
    if (flushing && m_flushDeadline < until) until = m_flushDeadline;
    if (m_lifeChanged.wait_until(hold, until, othersEnded)) break;
    if (flushing && m_flushing && std::chrono::steady_clock::now() >= m_flushDeadline) {
      // The peer does not take what was queued: stop for good.
      HardStopLocked(m_hKeptSocket.load());
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return othersEnded();
  }
  return true;
}

bool CThreadedSocket::WaitClosed(std::chrono::steady_clock::time_point deadline) {
  if (!m_owner) return true;
  bool onReader, onWriter;
  if (OnOwnThread(&onReader, &onWriter)) return false;
  std::unique_lock<std::mutex> hold(m_lifeLock);
  bool ended = WaitOthers(hold, false, false, deadline);
  ReleaseIfIdle(hold);
  return ended;
}

void CThreadedSocket::RequestClose() {
  std::lock_guard<std::mutex> hold(m_lifeLock);
  SOCKET s = m_hSocket.load();
  if (!m_owner || s == INVALID_SOCKET) return;
  m_closeRequested.store(true);
  shutdown(s, SD_BOTH);
  zarn_platform::SetSocketWakeup(m_wakeup);
}

void CThreadedSocket::ReleaseIfIdle(std::unique_lock<std::mutex>& hold) {
  (void)hold;  // held by the caller
  if (!m_owner || m_hSocket.load() != INVALID_SOCKET || m_hReaderThread || m_hWriterThread) return;
  SOCKET kept = m_hKeptSocket.exchange(INVALID_SOCKET);
  if (kept != INVALID_SOCKET) closesocket(kept);
  zarn_platform::DestroySocketWakeup(m_wakeup);
  m_wakeup = nullptr;
  zarn_platform::SemaphoreClose(m_hWriterSemaphore);
  m_hWriterSemaphore = nullptr;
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

// ---- calls on the socket ---------------------------------------------------

int CThreadedSocket::Receive(void* buffer, int length, int flags) {
  return static_cast<int>(
      recv(m_hSocket.load(), static_cast<char*>(buffer), static_cast<size_t>(length), flags));
}

int CThreadedSocket::Send(const void* buffer, int length, int flags) {
  return static_cast<int>(send(m_hKeptSocket.load(), static_cast<const char*>(buffer),
                               static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int CThreadedSocket::AddMember(const char* host) {
  ZarnTrace("CThreadedSocket::AddMember adding %s\n", host ? host : "(null)");
  std::uint32_t n = 0;
  if (host && !ResolveHost(host, &n)) {
    ZarnTrace("CThreadedSocket::AddMember unknown host %s\n", host);
    return SOCKET_ERROR;  // the last socket error is WSAEINVAL
  }
  std::uint32_t hostOrder = ntohl(n);
  if ((hostOrder & 0xF0000000u) == 0xE0000000u) {
    int ttl = 64;
    SetSockOpt(IP_MULTICAST_TTL, &ttl, sizeof ttl, IPPROTO_IP);
    ip_mreq group;
    std::memset(&group, 0, sizeof group);
    group.imr_multiaddr.s_addr = n;
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    SetSockOpt(IP_ADD_MEMBERSHIP, &group, sizeof group, IPPROTO_IP);
  }
  return 0;
}

int CThreadedSocket::SendTo(const void* buffer, int length, unsigned port, const char* host,
                            int flags) {
  std::uint32_t n = htonl(INADDR_BROADCAST);
  if (host && !ResolveHost(host, &n)) return SOCKET_ERROR;
  sockaddr_in a = MakeAddress(n, port);
  return SendTo(buffer, length, reinterpret_cast<const sockaddr*>(&a), sizeof a, flags);
}

int CThreadedSocket::ReceiveFrom(void* buffer, int length, std::string& address, unsigned& port,
                                 int flags) {
  sockaddr_in from{};
  int fromLength = sizeof from;
  int n = ReceiveFrom(buffer, length, reinterpret_cast<sockaddr*>(&from), &fromLength, flags);
  AddressText(from, address, port);
  return n;
}

void CThreadedSocket::GetPeerName(std::string& address, unsigned& port) {
  sockaddr_in a{};  // stays zero when the call fails
  int length = sizeof a;
  GetPeerName(reinterpret_cast<sockaddr*>(&a), &length);
  AddressText(a, address, port);
}

void CThreadedSocket::GetSockName(std::string& address, unsigned& port) {
  sockaddr_in a{};  // stays zero when the call fails
  int length = sizeof a;
  GetSockName(reinterpret_cast<sockaddr*>(&a), &length);
  AddressText(a, address, port);
}

int CThreadedSocket::GetLastError() { return WSAGetLastError(); }

int CThreadedSocket::ReceiveFrom(void* buffer, int length, sockaddr* from, int* fromLength,
                                 int flags) {
  socklen_t l = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
  int n = static_cast<int>(recvfrom(m_hSocket.load(), static_cast<char*>(buffer),
                                    static_cast<size_t>(length), flags, from,
                                    fromLength ? &l : nullptr));
  if (fromLength) *fromLength = static_cast<int>(l);
  return n;
}

int CThreadedSocket::GetPeerName(sockaddr* address, int* addressLength) {
  socklen_t l = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  int r = getpeername(m_hSocket.load(), address, addressLength ? &l : nullptr);
  if (addressLength) *addressLength = static_cast<int>(l);
  return r;
}

int CThreadedSocket::GetSockName(sockaddr* address, int* addressLength) {
  socklen_t l = addressLength ? static_cast<socklen_t>(*addressLength) : 0;
  int r = getsockname(m_hSocket.load(), address, addressLength ? &l : nullptr);
  if (addressLength) *addressLength = static_cast<int>(l);
  return r;
}

int CThreadedSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return setsockopt(m_hSocket.load(), level, option, static_cast<const char*>(value),
                    static_cast<socklen_t>(length));
}

int CThreadedSocket::GetSockOpt(int option, void* value, int* length, int level) {
  socklen_t l = length ? static_cast<socklen_t>(*length) : 0;
  int r =
      getsockopt(m_hSocket.load(), level, option, static_cast<char*>(value), length ? &l : nullptr);
  if (length) *length = static_cast<int>(l);
  return r;
}

int CThreadedSocket::Bind(const sockaddr* address, int length) {
  return bind(m_hSocket.load(), address, static_cast<socklen_t>(length));
}

int CThreadedSocket::IOCtl(long command, unsigned long* argument) {
  return ioctlsocket(m_hSocket.load(), command, argument);
}

int CThreadedSocket::ShutDown(int how) { return shutdown(m_hSocket.load(), how); }

int CThreadedSocket::SendTo(const void* buffer, int length, const sockaddr* to, int toLength,
                            int flags) {
  return static_cast<int>(sendto(m_hSocket.load(), static_cast<const char*>(buffer),
                                 static_cast<size_t>(length), flags | MSG_NOSIGNAL, to,
                                 static_cast<socklen_t>(toLength)));
}
