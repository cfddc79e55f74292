// Windows Sockets 1.1 over the system's BSD sockets, as far as a TCP probe
// needs them: start-up and clean-up, IPv4 stream sockets, non-blocking mode,
// connect, select, close and the last socket error; name resolution through
// getaddrinfo, over the layer's resolver (name_lookups.h). A thread's
// blocking calls can be cancelled (BlockingCallCancel).
//
// select behaves as on Windows: a non-blocking connect that failed shows in
// the error set only, never as writable. Its time-out runs on the installed
// clock (clock.h): sockets of the system are polled, a stalled socket (see
// SetStalledConnects) never becomes ready, so a test's manual clock alone
// ends the wait.
//
// Threading: every call is thread-safe; a socket belongs to one caller at a
// time. Every call can be made to fail on demand (call_faults.h) under its
// Windows name, with a WSA error code as the error.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using SOCKET = uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;
inline constexpr long FIONBIO = static_cast<long>(0x8004667E);
inline constexpr int kFdSetSize = 64;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAVERNOTSUPPORTED = 10092;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};

struct fd_set {
  unsigned int fd_count;
  SOCKET fd_array[kFdSetSize];
};

struct timeval {
  long tv_sec;
  long tv_usec;
};

// FD_ZERO, FD_SET and FD_ISSET (the system's headers keep those names as
// macros).
void FdZero(fd_set* set) noexcept;
void FdSet(SOCKET s, fd_set* set) noexcept;
bool FdIsSet(SOCKET s, const fd_set* set) noexcept;

// Versions 1.1 up to 2.2; each start-up is matched by one clean-up.
int WSAStartup(WORD version, WSADATA* data) noexcept;
int WSACleanup() noexcept;
int WSAGetLastError() noexcept;

SOCKET socket(int family, int type, int protocol) noexcept;
// FIONBIO only: *argument not 0 makes the socket non-blocking.
int ioctlsocket(SOCKET s, long command, unsigned long* argument) noexcept;
// A non-blocking socket answers SOCKET_ERROR with WSAEWOULDBLOCK while the
// connection is under way.
int connect(SOCKET s, const sockaddr* address, int length) noexcept;
// `count` is ignored, as on Windows; null sets are allowed, a null time-out
// waits without end. The sets keep only the sockets that are ready; the
// answer is their number, 0 after the time-out.
int select(int count, fd_set* read, fd_set* write, fd_set* error, const timeval* timeout) noexcept;
int closesocket(SOCKET s) noexcept;

// The addresses of `node` (which must be given), as the system's resolver
// gives them, through the layer's resolver; the error is the system's EAI
// code, EAI_CANCELED when the call was cancelled. The list is the layer's:
// only freeaddrinfo below frees it.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) noexcept;
void freeaddrinfo(addrinfo* result) noexcept;

// Cancelling a thread's blocking calls. Windows Sockets 1.1 ends a thread's
// blocking call with WSACancelBlockingCall; here whoever stops a thread
// cancels the blocking calls of the threads tied to one BlockingCallCancel
// (ScopedBlockingCallCancel): a select or a getaddrinfo in progress, and
// every one those threads make after, fails at once, select with WSAEINTR,
// getaddrinfo with EAI_CANCELED, whatever the network does. A cancel is
// never undone.
class BlockingCallCancel {
 public:
  struct State;

  BlockingCallCancel();
  void Cancel() noexcept;
  bool IsCancelled() const noexcept;

 private:
  friend class ScopedBlockingCallCancel;
  std::shared_ptr<State> m_state;
};

// While it lives, the blocking calls of the thread that made it are tied to
// `cancel`; the tie before it comes back after.
class ScopedBlockingCallCancel {
 public:
  explicit ScopedBlockingCallCancel(const BlockingCallCancel& cancel) noexcept;
  ~ScopedBlockingCallCancel();
  ScopedBlockingCallCancel(const ScopedBlockingCallCancel&) = delete;
  ScopedBlockingCallCancel& operator=(const ScopedBlockingCallCancel&) = delete;

 private:
  std::shared_ptr<BlockingCallCancel::State> m_previous;
};

// While set, connect on a non-blocking socket starts nothing and the socket
// never becomes ready: a connection that never completes.
void SetStalledConnects(bool stalled) noexcept;

}  // namespace win32

#pragma GCC visibility pop
