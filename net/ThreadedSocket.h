// CThreadedSocket: one socket served by threads of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/export.h"
#include "platform/handles.h"
#include "platform/socket_types.h"

// CThreadedSocket wraps one socket and serves it with threads instead of a
// notification window. A reader thread waits in select() on the socket and
// turns each readiness into a call of a virtual On... hook; an optional
// writer thread sleeps on a counting semaphore and, each time it is woken,
// calls OnWakeup (whose sends block until the socket takes them). The object
// owns its socket, its threads, its wake-up signal and its semaphore.
//
// Threads. Hooks that come from the reader (OnReceive, OnAccept, OnClose,
// OnConnect, OnExceptional) never overlap one another; OnWakeup runs on the
// writer and may overlap any of them. m_hSocket becoming INVALID_SOCKET is
// the stop signal: both loops read it after every wait and end when it is.
//
// Closing. Close and BeginClose may be called on any thread, also from a
// hook. A close made anywhere but on the writer, on a socket that has a
// writer semaphore, first lets the writer make one last OnWakeup pass (or
// makes it itself, on the closing thread, when no writer runs), so that what
// was queued before the close still goes out; the pass may send until the
// close's flush deadline (kCloseWaitMs for Close), at which the socket is
// shut down. A close after RequestClose, during a ConnectAsync, or on the
// writer's own error path makes no such pass. Close then waits for the
// threads other than the caller's; BeginClose does not wait, and WaitClosed
// waits later, so that an owner closes many sockets within one deadline.
// The descriptor is given back only once neither thread can still use it,
// when the last of them ends (or in the close when none runs). The life of
// the object is one state, Life, below.
//
// Lifetime. An object must not be destroyed while one of its threads still
// runs: owners that release closed sockets from another thread wait for
// ThreadsEnded() (or WaitThreadsEnded, WaitClosed). The destructor itself
// joins both threads before the object goes, however long they take (it
// logs each kCloseWaitMs it waits past the close). A subclass whose hooks
// use its own members closes and waits in its own destructor, before those
// members go. A closed object may be opened again (Create, Socket, or as
// the target of Accept) once its threads have ended, with all of its state
// as new; while they still run the opening fails the assertion
// "ThreadsEnded()" and is refused.
class ZARN_EXPORT CThreadedSocket {
 public:
  // kCloseWaitMs: the longest Close waits for each other thread.
  static constexpr unsigned kCloseWaitMs = 5000;

  // CThreadedSocket: no socket, no thread; m_bConnecting is true.
  CThreadedSocket();
  // Copies: every field is copied unchanged and the copy refers to the
  // same socket, threads and semaphore, but owns none of them: closing or
  // destroying a copy marks only the copy closed and gives nothing back.
  CThreadedSocket(const CThreadedSocket& other);
  CThreadedSocket& operator=(const CThreadedSocket& other);

  // ~CThreadedSocket: Close when the socket is valid, then joins the
  // threads (see Lifetime) and gives back what is left.
  virtual ~CThreadedSocket();

  // Accept: accepts a waiting connection on this listening socket into
  // rConnectedSocket (which must hold no socket: assertion
  // "rConnectedSocket.m_hSocket == INVALID_SOCKET"), creates its semaphore
  // and starts its reader. Returns the accepted handle, or -1 (the
  // connected object's m_hSocket then stays INVALID_SOCKET). address and
  // addressLength may be null. rConnectedSocket is opened as Create opens
  // an object (a closed one again as new, or refused without accepting).
  virtual int Accept(CThreadedSocket& rConnectedSocket, sockaddr* address, int* addressLength);
  // AcceptAdmitted: Accept, except that the connection taken off the
  // queue is first shown to admit with its remote address (on the calling
  // thread); when admit answers false the connection is closed at once,
  // before anything is read from it, without opening rConnectedSocket or
  // starting a thread, and the result is -1 with WSAECONNREFUSED.
  int AcceptAdmitted(CThreadedSocket& rConnectedSocket,
                     const std::function<bool(const sockaddr_in& from)>& admit);

  // Close: BeginClose(now + kCloseWaitMs), then waits for the threads
  // other than the caller's (see the class comment). Nothing happens, and
  // nothing is logged, when the socket is already invalid. Any thread.
  virtual void Close();

  // Receive: recv on m_hSocket; its result (-1 with the last socket error).
  virtual int Receive(void* buffer, int length, int flags = 0);

  // Send: send on the socket; its result. Usable from the writer's last
  // pass after a close made on the reader thread. Never raises SIGPIPE.
  virtual int Send(const void* buffer, int length, int flags = 0);

  // Hooks: each does nothing here. errorCode is the calling thread's last
  // socket error read right after select() returned (normally 0; always
  // 0 for OnWakeup). OnReceive: reader, data waits. OnWakeup: writer, woken.
  // OnExceptional: reader, out-of-band data. OnAccept: reader, a
  // connection waits on the listening socket. OnConnect: reader, first
  // writability while m_bConnecting is set. OnClose: reader, readable with
  // nothing to read (peer closed; also an empty datagram, which the reader
  // then takes off the socket).
  virtual void OnReceive(int errorCode);
  virtual void OnWakeup(int errorCode);
  virtual void OnExceptional(int errorCode);
  virtual void OnAccept(int errorCode);
  virtual void OnConnect(int errorCode);
  virtual void OnClose(int errorCode);
  // OnConnectFailed: reader, a ConnectAsync failed or timed out (the
  // error, WSAETIMEDOUT for the time-out). Here: Close().
  virtual void OnConnectFailed(int errorCode);
  // OnDeadline: reader, the deadline of SetReaderDeadline passed; at most
  // once per SetReaderDeadline and never once the socket is closed. Here:
  // nothing.
  virtual void OnDeadline();

  // Create: opens an AF_INET socket of the given type, creates the writer
  // semaphore (initial 0, maximum 100) and binds with Bind(port, address).
  // Starts no thread. 0 or -1 with the last socket error. An object that
  // already holds a socket fails the assertion "m_hSocket == INVALID_SOCKET"
  // (and goes on, closing that socket). A closed object is opened again as
  // new once its threads have ended (it waits for them at most
  // kCloseWaitMs); else the assertion "ThreadsEnded()" fails and the
  // result is -1 with WSAEINVAL.
  int Create(unsigned port = 0, int type = SOCK_STREAM, const char* address = nullptr);

  // Socket: opens socket(family, type, protocol) into m_hSocket, without
  // semaphore or thread; returns the handle (INVALID_SOCKET on failure).
  // Same assertions and reopening as Create.
  SOCKET Socket(int type = SOCK_STREAM, int protocol = 0, int family = AF_INET);

  // Bind: binds to port and a dotted numeric address (null: any address).
  // A name instead of a number fails with WSAEINVAL, without a lookup.
  // 0 or -1.
  int Bind(unsigned port, const char* address);

  // Listen: listen(); sets m_bListening when it succeeded; starts the
  // reader in either case. 0, or -1 when the thread could not be created.
  int Listen(int backlog = 5);

  // Connect (host): resolves the host (dotted number, else a name lookup;
  // WSAEINVAL when both fail) and connects. The host must not be null
  // (assertion "lpszHostAddress != NULL"; -1 with WSAEINVAL). 0 or -1.
  int Connect(const char* lpszHostAddress, unsigned port);
  // Connect (address): blocking connect(); on success sets m_bConnecting
  // and starts the reader. 0 or -1 (logged with its error).
  int Connect(const sockaddr* address, int length);

  // ConnectAsync: on a socket made by Create, resolves the host as Connect
  // does (-1 with WSAEINVAL when it is neither a dotted number nor a known
  // name; a null host also fails the assertion "host != NULL"), starts a
  // non-blocking connect and returns at once: 0 when the attempt is under
  // way (the reader thread runs), -1 when it could not start (logged as
  // Connect logs a failure; the socket stays open and blocking). The reader
  // waits at most timeoutMs for the outcome. Success: the path of a
  // successful Connect (m_bConnecting set; the first writability gives
  // OnConnect), the socket blocking again for its sends. Failure or
  // time-out (WSAETIMEDOUT): the failure line of Connect with the error,
  // then OnConnectFailed(error) on the reader, after which the socket is
  // closed if the hook left it open. A Close from any thread ends a pending
  // attempt at once, without OnConnectFailed and without a last writer
  // pass. Attempts of different objects proceed side by side, each on its
  // own reader.
  int ConnectAsync(const char* host, unsigned port, unsigned timeoutMs);

  // Refuse: accepts the connection waiting on this listening socket and
  // closes it at once, starting no thread (for owners that bound their
  // number of connections). 0, or -1 when accept failed (last socket error).
  int Refuse(sockaddr* address, int* addressLength);

  // SetReaderDeadline: OnDeadline comes on the reader once timeoutMs have
  // passed from now, unless ClearReaderDeadline or another
  // SetReaderDeadline comes first (each replaces the deadline before).
  // ClearReaderDeadline: no deadline. Both from any thread: they wake the
  // reader, whose wait in select() then ends at the deadline (no polling).
  // A deadline set while a ConnectAsync is pending counts from the call and
  // is looked at once the connection is made.
  void SetReaderDeadline(unsigned timeoutMs);
  void ClearReaderDeadline();

  // BeginClose: starts a close and returns without waiting for the threads:
  // the stop signal, the Close line, the threads woken. The writer's last
  // pass (see the class comment) may send what was queued until
  // flushDeadline; at flushDeadline the socket is shut down so that a send
  // still blocked fails at once (the reader, or WaitClosed, watches the
  // deadline). When no writer runs, the last pass is made on the calling
  // thread, its sends bounded by flushDeadline. Nothing happens when the
  // socket is already invalid. Any thread, also a hook.
  void BeginClose(std::chrono::steady_clock::time_point flushDeadline);
  // WaitClosed: waits (on a notification) until the object's threads have
  // ended or deadline passed; true when they ended, which it has then joined.
  // Shuts the socket down at the flush deadline of the close if it is still
  // waiting then. On one of the object's own threads it does not wait and
  // returns false. Any thread.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline);

  // StartReader / StartWriter: create the reader or writer thread. 0, or
  // -1 when the thread could not be created (or already runs).
  int StartReader();
  int StartWriter();

  // SocketReader / SocketWriter: the bodies of the two threads; their
  // result is the thread's exit code. Called by the threads only.
  unsigned SocketReader();
  unsigned SocketWriter();

  // AddMember: logs, then joins the multicast group when host is one
  // (224..239.x.x.x): IP_MULTICAST_TTL 64 and IP_ADD_MEMBERSHIP on any
  // interface, results ignored. 0, or -1 with WSAEINVAL (logged) when host
  // is a name that does not resolve.
  int AddMember(const char* host);

  // SendTo (host): one datagram to host:port (null host: 255.255.255.255).
  // Bytes sent, or -1 (WSAEINVAL when the host is unknown).
  int SendTo(const void* buffer, int length, unsigned port, const char* host = nullptr,
             int flags = 0);
  // ReceiveFrom (text): receives one datagram; gives the sender as dotted
  // text and host-order port (0.0.0.0 and 0 when recvfrom failed).
  int ReceiveFrom(void* buffer, int length, std::string& address, unsigned& port, int flags = 0);
  // GetPeerName / GetSockName (text): dotted text and host-order port of
  // the peer or the local end (0.0.0.0 and 0 when there is none).
  void GetPeerName(std::string& address, unsigned& port);
  void GetSockName(std::string& address, unsigned& port);

  // Thin wrappers: each passes m_hSocket first and returns the call's
  // result unchanged (flags and levels come last).
  static int GetLastError();  // WSAGetLastError: the calling thread's
  int ReceiveFrom(void* buffer, int length, sockaddr* from, int* fromLength, int flags = 0);
  int GetPeerName(sockaddr* address, int* addressLength);
  int GetSockName(sockaddr* address, int* addressLength);
  int SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
  int GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);
  int Bind(const sockaddr* address, int length);
  int IOCtl(long command, unsigned long* argument);
  int ShutDown(int how = SD_SEND);
  int SendTo(const void* buffer, int length, const sockaddr* to, int toLength, int flags = 0);
  operator SOCKET() const { return m_hSocket.load(); }

  // ThreadsEnded: true once neither the reader nor the writer runs or can
  // run again inside this object (also when none was ever started). Any
  // thread.
  bool ThreadsEnded() const;
  // WaitThreadsEnded: waits at most timeoutMs for ThreadsEnded(); its
  // value. Called on one of the object's own threads it does not wait (that
  // thread is still inside the object) and returns false.
  bool WaitThreadsEnded(unsigned timeoutMs);

 protected:
  // WakeWriter: releases the writer semaphore by one. False when that
  // failed (count at its maximum: last error kErrorTooManyPosts) or there
  // is no semaphore (never created, or given back after the close: last
  // error WSAENOTSOCK). Any thread.
  bool WakeWriter();
  // WriterStarted: true while a writer thread runs. Any thread.
  bool WriterStarted() const;
  // RequestClose: shuts the socket down for both directions without
  // waiting for anything, so that the reader sees the end and closes the
  // object itself on its own thread (also when no hook closes it). For
  // callers that must not wait for the reader, e.g. because it may wait
  // for a lock they hold. Any thread.
  void RequestClose();
  // OnWriterEnd: does nothing here. Called on the writer thread once, as
  // its last act inside the object, before the descriptor can be given
  // back; a subclass that sends on other threads too stops them there.
  virtual void OnWriterEnd();
  // IsClosed: true after a Close (until the object is opened again).
  bool IsClosed() const {
    Life l = m_life.load();
    return l == Life::Flushing || l == Life::LastPass || l == Life::Closing || l == Life::Closed;
  }

 public:
  // Fields in their declared order; m_hSocket is the stop signal. Read
  // them, do not write them: the object keeps them.
  std::atomic<SOCKET> m_hSocket;
  zarn_platform::ThreadHandle m_hReaderThread;  // guarded by m_lifeLock
  zarn_platform::ThreadHandle m_hWriterThread;  // guarded by m_lifeLock
  std::uint32_t m_dwReaderThreadId;             // written under m_lifeLock
  std::uint32_t m_dwWriterThreadId;             // written under m_lifeLock
  std::atomic<bool> m_bListening;               // atomic: read by owners while the reader runs
  std::atomic<bool> m_bConnecting;
  zarn_platform::SemaphoreHandle m_hWriterSemaphore;  // guarded by m_lifeLock

 private:
  // The socket's life, one state. Written under m_lifeLock, read anywhere.
  // m_hSocket is valid exactly in Open, Connecting and Stopping.
  //
  //   Unopened, Closed --Create/Socket/Accept (earlier threads joined)--> Open
  //   Open --ConnectAsync--> Connecting --connected--> Open
  //   Open --RequestClose--> Stopping (shut down; the reader then closes)
  //   Open --close, not on the writer, with a writer semaphore--> Flushing
  //        (a writer runs) or LastPass (none runs: the closer takes the pass)
  //   Flushing --the writer, seeing the stop signal, takes its pass--> LastPass
  //   Flushing, LastPass --pass made, or flush deadline--> Closing (shut down)
  //   Open, Connecting, Stopping --any other close--> Closing (shut down)
  //   Closing --no thread runs any more--> Closed (descriptor, wake-up and
  //        semaphore given back; threads that ended before wait to be joined)
  enum class Life { Unopened, Open, Connecting, Stopping, Flushing, LastPass, Closing, Closed };

  static unsigned ReaderEntry(void* self);
  static unsigned WriterEntry(void* self);
  int StartThread(bool reader);
  void EndThread(bool reader);
  bool OnOwnThread(bool* onReader, bool* onWriter) const;
  bool PrepareOpen();
  // OpenAccepted: opens rConnectedSocket on s, just accepted, as Accept
  // does after the accept.
  static int OpenAccepted(CThreadedSocket& rConnectedSocket, SOCKET s);
  void Open(SOCKET s, zarn_platform::SocketWakeup* wakeup);
  void JoinEnded(std::unique_lock<std::mutex>& hold);
  void ReleaseIfIdle(std::unique_lock<std::mutex>& hold);
  void HardStop(SOCKET s);
  void HardStopLocked(SOCKET s);
  bool StartClose(std::chrono::steady_clock::time_point flushDeadline);
  void WakeOnly(SOCKET s);
  void DiscardEmptyDatagram(SOCKET s);
  bool ResolveHost(const char* host, std::uint32_t* address);
  bool ResolveAddress(const char* host, unsigned port, sockaddr_in* address);
  void AwaitConnect(SOCKET s, zarn_platform::SocketWakeup* wakeup);
  unsigned ReaderWaitMs();
  bool TakeDeadline();
  bool Flushing() const { return m_life == Life::Flushing || m_life == Life::LastPass; }
  bool WaitOthers(std::unique_lock<std::mutex>& hold, bool onReader, bool onWriter,
                  std::chrono::steady_clock::time_point deadline);

  std::atomic<Life> m_life{Life::Unopened};
  // The descriptor itself: stays open after the close until neither thread
  // can use it any more. Written under m_lifeLock.
  std::atomic<SOCKET> m_hKeptSocket{INVALID_SOCKET};
  zarn_platform::SocketWakeup* m_wakeup = nullptr;  // guarded by m_lifeLock
  // Threads that have ended and wait to be joined by the owner (WaitClosed,
  // the next opening, the destructor); the last thread of a close that is
  // over lets go of itself instead. Guarded by m_lifeLock.
  zarn_platform::ThreadHandle m_endedReader = nullptr;
  zarn_platform::ThreadHandle m_endedWriter = nullptr;
  bool m_owner = true;  // false in copies: they give nothing back
  // Written before the reader starts, then read by it.
  std::chrono::steady_clock::time_point m_connectDeadline;
  bool m_deadlineArmed = false;                            // guarded by m_lifeLock
  std::chrono::steady_clock::time_point m_readerDeadline;  // guarded by m_lifeLock
  std::chrono::steady_clock::time_point m_flushDeadline;   // guarded by m_lifeLock
  // Guards m_life's changes, the thread handles and ids, the semaphore
  // handle, the wake-up signal, the deadlines and the hand-back of the
  // descriptor. Never held across a hook, nor across a wait other than
  // m_lifeChanged's.
  mutable std::mutex m_lifeLock;
  std::condition_variable m_lifeChanged;  // a thread ended, a flush ended (m_lifeLock)
};
