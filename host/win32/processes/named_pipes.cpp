/*
 * Serves named pipes over Unix stream sockets. CreateNamedPipeW binds a socket file and hands it
 * to a PipeCore; OpenPipeClient connects to that file with a blocking socket. Server reads, writes
 * and connects that find no client waiting go through StartOperation: a pool thread does the work,
 * the call answers error 997, and Complete later writes the outcome into the OVERLAPPED for
 * GetOverlappedResult. PipeReadFile and PipeWriteFile pick the server or client way by the
 * handle's object. The names in use and the pids of in-process clients are kept in process-wide
 * tables with their own mutexes.
 */
#include "win32/processes/named_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "win32/files/files.h"
#include "win32/files/private_folders.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/security/identity_internal.h"
#include "win32/security/rpc_context.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
constexpr ULONG_PTR kStatusPending = 0x103;
// Marks a failed operation's status: error 109 (0x6D) is stored as 0xC000006D, and
// GetOverlappedResult strips these bits again.
constexpr ULONG_PTR kStatusErrorBit = 0xC0000000;
constexpr DWORD kErrorGenFailure = 31;

std::atomic<uint64_t> g_operations_started{0};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

// The in-process clients' pids by their sockets' own (auto-bound) addresses.
struct ClientPids {
  std::mutex mutex;
  std::map<std::string, DWORD> by_address;
};

ClientPids& TheClientPids() {
  static ClientPids* pids = new ClientPids;
  return *pids;
}

// An auto-bound address starts with a zero byte, so the length tells its end, not a terminator:
// with sun_path at offset 2, a length of 8 gives a key of 6 bytes.
std::string AddressKey(const sockaddr_un& address, socklen_t length) {
  const size_t offset = offsetof(sockaddr_un, sun_path);
  if (length <= offset) return {};
  return std::string(address.sun_path, length - offset);
}

struct OpenNames {
  std::mutex mutex;
  std::set<std::string> names;
};

OpenNames& TheOpenNames() {
  static OpenNames* names = new OpenNames;
  return *names;
}

DWORD EnsurePipeFolder(std::string* folder) {
  *folder = PipeFolder();
  return ReadyPrivateFolder(*folder, "pipes");
}

// Turns "\\.\pipe\status" into "<folder>/status" and makes the folder ready on the way. The
// outputs count only when 0 is returned.
DWORD SocketPath(const char16_t* name, std::string* path, std::string* short_name) {
  if (!detail::IsPipeName(name)) return kErrorInvalidName;
  const std::u16string_view rest = std::u16string_view(name).substr(kPipePrefix.size());
  if (rest.empty() || rest.find_first_of(u"/\\") != std::u16string_view::npos) return kErrorInvalidName;
  std::string folder;
  if (const DWORD error = EnsurePipeFolder(&folder); error != 0) return error;
  *short_name = detail::Utf16ToUtf8(rest);
  *path = folder + "/" + *short_name;
  // sun_path must also hold the terminating zero: with its 108 bytes on Linux, a path of 107
  // passes and one of 108 is refused. AddressOf relies on this.
  if (path->size() >= sizeof(sockaddr_un{}.sun_path)) return kErrorInvalidName;
  return 0;
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool PeerIsOwnUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

// True when the peer has closed its end (nothing left to read either way:
// a closed client is not a connected one).
bool PeerClosed(int fd) {
  // A look without waiting (timeout 0). POLLRDHUP is reported even while bytes the client sent are
  // unread, so a client that wrote and left counts as closed.
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
  if ((entry.revents & POLLRDHUP) != 0) return true;
  return false;
}

// The order matters: the byte count first, then the status with release order, so that whoever
// sees the final status also sees the count. The event comes last, because a woken waiter reads
// the status at once.
void Complete(OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
  overlapped->InternalHigh = bytes;
  std::atomic_ref<ULONG_PTR>(overlapped->Internal)
      .store(error == 0 ? 0 : (kStatusErrorBit | error), std::memory_order_release);
  if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
}

// The server end's state; it waits for its pending operations before it goes.
class PipeCore {
 public:
  // Takes over the listening socket, which must be non-blocking, or Connect would wait inside
  // accept4 with the mutex held.
  PipeCore(int listen_fd, std::string path, std::string name)
      : m_listen_fd(listen_fd), m_path(std::move(path)), m_name(std::move(name)) {}

  ~PipeCore() { Shutdown(); }

  // Never answers true. A client already there gives 535, or 232 when it has closed again, and
  // `overlapped` is then untouched; otherwise an operation is started that waits for one.
  BOOL Connect(OVERLAPPED* overlapped) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return Fail(kErrorInvalidHandle);
    if (m_connected_fd >= 0) {
      if (PeerClosed(m_connected_fd)) return Fail(kErrorNoData);
      return Fail(kErrorPipeConnected);
    }
    for (;;) {
      const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      if (!PeerIsOwnUser(fd)) {
        ::close(fd);
        continue;
      }
      MakeBlocking(fd);
      m_connected_fd = fd;
      m_client_pid = PeerPid(fd);
      // A closed client still stays the connected one, so the server has to call Disconnect before
      // it can get another.
      if (PeerClosed(fd)) return Fail(kErrorNoData);
      return Fail(kErrorPipeConnected);
    }
    // Runs on a pool thread. It may use `this` because Shutdown waits for the operations before
    // the members go.
    return StartOperation(lock, overlapped, [this](int cancel_fd, DWORD* bytes) {
      *bytes = 0;
      for (;;) {
        pollfd entries[2] = {{m_listen_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return kErrorGenFailure;
        }
        // Looked at first, so a cancel wins over a client that arrives at the same time.
        if ((entries[1].revents & POLLIN) != 0) return kErrorOperationAborted;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have left between poll and accept4; going back to poll keeps the wait
        // open to a cancel.
        if (fd < 0) continue;
        if (!PeerIsOwnUser(fd)) {
          ::close(fd);
          continue;
        }
        const DWORD pid = PeerPid(fd);
        std::lock_guard guard(m_mutex);
        if (m_connected_fd >= 0) ::close(m_connected_fd);
        m_connected_fd = fd;
        m_client_pid = pid;
        return DWORD{0};
      }
    });
  }

  BOOL Disconnect() {
    std::lock_guard lock(m_mutex);
    if (m_connected_fd < 0) return Fail(kErrorPipeNotConnected);
    ::shutdown(m_connected_fd, SHUT_RDWR);
    ::close(m_connected_fd);
    // The listening socket stays open, so the next Connect can take another client under the same
    // name.
    m_connected_fd = -1;
    return kTrue;
  }

  // `buffer` and `overlapped` are used from the pool thread, so both must stay valid until the
  // operation has completed.
  BOOL Read(void* buffer, DWORD size, OVERLAPPED* overlapped) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return Fail(kErrorInvalidHandle);
    if (m_connected_fd < 0) return Fail(kErrorPipeNotConnected);
    const int fd = m_connected_fd;
    return StartOperation(lock, overlapped, [fd, buffer, size](int cancel_fd, DWORD* bytes) {
      *bytes = 0;
      if (size == 0) return DWORD{0};
      for (;;) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return kErrorGenFailure;
        }
        if ((entries[1].revents & POLLIN) != 0) return kErrorOperationAborted;
        // MSG_DONTWAIT keeps the thread from blocking here, out of reach of a cancel, when poll's
        // data is gone by now.
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // 0 means that the client closed its end. Otherwise whatever has arrived completes the
        // read: 30 bytes waiting for a request of 100 give 30.
        if (n <= 0) return kErrorBrokenPipe;
        *bytes = static_cast<DWORD>(n);
        return DWORD{0};
      }
    });
  }

  // Unlike a read, completes only when everything is sent. If 4096 of 10000 bytes go out first,
  // the next round offers 5904 from offset 4096; an abort in between reports 4096.
  BOOL Write(const void* buffer, DWORD size, OVERLAPPED* overlapped) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return Fail(kErrorInvalidHandle);
    if (m_connected_fd < 0) return Fail(kErrorPipeNotConnected);
    const int fd = m_connected_fd;
    return StartOperation(lock, overlapped, [fd, buffer, size](int cancel_fd, DWORD* bytes) {
      *bytes = 0;
      const auto* at = static_cast<const char*>(buffer);
      while (*bytes < size) {
        pollfd entries[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return kErrorGenFailure;
        }
        if ((entries[1].revents & POLLIN) != 0) return kErrorOperationAborted;
        // MSG_NOSIGNAL turns the SIGPIPE for a closed client into an error return, reported as
        // 232.
        const ssize_t n = ::send(fd, at + *bytes, size - *bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return kErrorNoData;
        *bytes += static_cast<DWORD>(n);
      }
      return DWORD{0};
    });
  }

  // Only asks: the operations end on their own threads with 995, unless they finish first. Nothing
  // reads the eventfd back, so it stays readable and a cancel that comes before the body's first
  // poll still counts.
  void Cancel() {
    std::lock_guard lock(m_mutex);
    for (const auto& operation : m_operations) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(operation->cancel_fd, &one, sizeof one);
    }
  }

  BOOL ClientProcessId(DWORD* pid) {
    std::lock_guard lock(m_mutex);
    if (m_connected_fd < 0) return Fail(kErrorPipeNotConnected);
    *pid = m_client_pid;
    return kTrue;
  }

  // Called by the destructors of both the server object and the core; the first call does the work
  // and later ones return at `m_closed`.
  void Shutdown() {
    std::vector<std::shared_ptr<Operation>> operations;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      // From here on Connect, Read and Write refuse, so no operation joins the list while it is
      // drained.
      m_closed = true;
      operations = m_operations;
    }
    for (const auto& operation : operations) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(operation->cancel_fd, &one, sizeof one);
    }
    std::unique_lock lock(m_mutex);
    // The wait gives up the mutex, which the completions need to set `done`. The sockets are
    // closed only afterwards, as the bodies poll them until they end.
    m_ended.wait(lock, [&] {
      return std::all_of(m_operations.begin(), m_operations.end(),
                         [](const auto& operation) { return operation->done.load(std::memory_order_acquire); });
    });
    for (const auto& operation : m_operations) ::close(operation->cancel_fd);
    m_operations.clear();
    if (m_connected_fd >= 0) ::close(m_connected_fd);
    m_connected_fd = -1;
    ::close(m_listen_fd);
    ::unlink(m_path.c_str());
    // The name is freed after the socket file is gone; otherwise a new pipe of the name could have
    // its own file unlinked here.
    OpenNames& names = TheOpenNames();
    std::lock_guard guard(names.mutex);
    names.names.erase(m_name);
  }

 private:
  // One connect, read or write in progress. `cancel_fd` becomes readable on a cancel; once `done`
  // is set, the entry may be dropped.
  struct Operation {
    int cancel_fd = -1;
    std::atomic<bool> done{false};
  };

  // Taken when the client is accepted: the client end may be gone by the
  // time the server asks.
  static DWORD PeerPid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return 0;
    DWORD pid = static_cast<DWORD>(credentials.pid);
    // For a client in this process the kernel knows only the process's own pid, so the one noted
    // by OpenPipeClient is used. The entry is taken out, as the address may later serve another
    // socket.
    if (credentials.pid == ::getpid()) {
      sockaddr_un peer{};
      socklen_t peer_length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
        ClientPids& pids = TheClientPids();
        std::lock_guard table(pids.mutex);
        auto found = pids.by_address.find(AddressKey(peer, peer_length));
        if (found != pids.by_address.end()) {
          pid = found->second;
          pids.by_address.erase(found);
        }
      }
    }
    return pid;
  }

  static void MakeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }

  // With the lock held: forgets the finished operations and runs `body` on
  // a thread of the process's pool; it answers the error (0: done) and the
  // bytes.
  BOOL StartOperation(std::unique_lock<std::mutex>& lock, OVERLAPPED* overlapped,
                      std::function<DWORD(int cancel_fd, DWORD* bytes)> body) {
    if (overlapped == nullptr) return Fail(kErrorInvalidParameter);
    for (auto it = m_operations.begin(); it != m_operations.end();) {
      if ((*it)->done.load(std::memory_order_acquire)) {
        ::close((*it)->cancel_fd);
        it = m_operations.erase(it);
      } else {
        ++it;
      }
    }
    auto operation = std::make_shared<Operation>();
    operation->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (operation->cancel_fd < 0) return Fail(kErrorNotEnoughMemory);
    overlapped->InternalHigh = 0;
    // Set before the work is queued: a quick completion would otherwise have its final status
    // overwritten by pending, and its event reset below.
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(kStatusPending, std::memory_order_release);
    if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
    Operation* raw = operation.get();
    struct Outcome {
      DWORD error = 0;
      DWORD bytes = 0;
    };
    const auto outcome = std::make_shared<Outcome>();
    const bool queued = QueueWorkItem(
        [raw, outcome, body = std::move(body)] { outcome->error = body(raw->cancel_fd, &outcome->bytes); },
        [this, raw, overlapped, outcome] {
          Complete(overlapped, outcome->error, outcome->bytes);
          // The core waits for this under its mutex before it goes.
          std::lock_guard done(m_mutex);
          // Set under the mutex, so that Shutdown cannot miss it between its check and its wait;
          // notified under it too, since the core may be destroyed once Shutdown goes on.
          raw->done.store(true, std::memory_order_release);
          m_ended.notify_all();
        });
    if (!queued) {
      ::close(operation->cancel_fd);
      return Fail(kErrorNotEnoughMemory);
    }
    // The mutex has been held since before queuing, so the completion cannot set `done` until the
    // entry is in the list.
    m_operations.push_back(std::move(operation));
    g_operations_started.fetch_add(1);
    lock.unlock();
    return Fail(kErrorIoPending);
  }

  std::mutex m_mutex;
  std::condition_variable m_ended;  // an operation was done
  const int m_listen_fd;
  int m_connected_fd = -1;
  DWORD m_client_pid = 0;
  bool m_closed = false;
  const std::string m_path;
  const std::string m_name;
  std::vector<std::shared_ptr<Operation>> m_operations;
};

class PipeServerObject final : public KernelObject {
 public:
  explicit PipeServerObject(std::shared_ptr<PipeCore> core) : core(std::move(core)) {}
  // The end of the object cancels what is pending and waits for it, even if something else still
  // holds the core.
  ~PipeServerObject() override { core->Shutdown(); }
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
  const std::shared_ptr<PipeCore> core;
};

class PipeClientObject final : public KernelObject {
 public:
  PipeClientObject(int fd, std::string address) : fd(fd), address(std::move(address)) {}
  // The pid entry stays for the server, which takes it when it accepts
  // this end, even after the end was closed.
  ~PipeClientObject() override { ::close(fd); }
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
  const int fd;
  const std::string address;
};

}  // namespace

uint64_t PipeOperationsStarted() noexcept { return g_operations_started.load(); }

std::string PipeFolder() {
  if (const char* folder = std::getenv(kPipeFolderVariable); folder != nullptr && *folder != '\0') return folder;
  return RuntimeFolder("ztr-pipes");
}

HANDLE CreateNamedPipeW(const char16_t* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD, DWORD,
                        DWORD, SECURITY_ATTRIBUTES*) noexcept {
  if (FailOnDemand("CreateNamedPipeW")) return INVALID_HANDLE_VALUE;
  // One shape of pipe is supported: duplex, overlapped, byte type, one instance. The
  // first-instance flag is optional, as a name in use is refused either way.
  if (name == nullptr || (open_mode & ~FILE_FLAG_FIRST_PIPE_INSTANCE) != (PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED) ||
      pipe_mode != PIPE_TYPE_BYTE || max_instances != 1) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  try {
    std::string path;
    std::string short_name;
    if (const DWORD error = SocketPath(name, &path, &short_name); error != 0) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    OpenNames& names = TheOpenNames();
    {
      std::lock_guard lock(names.mutex);
      // Claimed before the socket is bound, so that the probe below is not made against a pipe of
      // this same process.
      if (!names.names.insert(short_name).second) {
        SetLastError(kErrorAccessDenied);
        return INVALID_HANDLE_VALUE;
      }
    }
    auto release_name = [&] {
      std::lock_guard lock(names.mutex);
      names.names.erase(short_name);
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      release_name();
      SetLastError(kErrorNotEnoughMemory);
      return INVALID_HANDLE_VALUE;
    }
    sockaddr_un address = AddressOf(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // A socket left by a process that ended answers no connection: take its place.
      bool taken = errno == EADDRINUSE;
      if (taken) {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connecting succeeds only when a process listens on the file, and the answer is then 5.
        // Otherwise the file is removed and the bind tried once more.
        const bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        taken = !alive && ::unlink(path.c_str()) == 0 &&
                ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      }
      if (!taken) {
        ::close(fd);
        release_name();
        SetLastError(kErrorAccessDenied);
        return INVALID_HANDLE_VALUE;
      }
    }
    ::chmod(path.c_str(), 0600);
    // Comes after the mode was set to 0600, as connecting is refused until listen is called.
    if (::listen(fd, 8) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      release_name();
      SetLastError(kErrorAccessDenied);
      return INVALID_HANDLE_VALUE;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // The core now owns the socket, its file and the name; if no handle can be made, its
    // destructor releases all three.
    HANDLE handle = InsertHandle(
        std::make_shared<PipeServerObject>(std::make_shared<PipeCore>(fd, path, short_name)));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) noexcept {
  if (FailOnDemand("ConnectNamedPipe")) return kFalse;
  auto object = ReferenceHandleAs<PipeServerObject>(pipe);
  if (object == nullptr) return kFalse;
  try {
    return object->core->Connect(overlapped);
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL DisconnectNamedPipe(HANDLE pipe) noexcept {
  if (FailOnDemand("DisconnectNamedPipe")) return kFalse;
  auto object = ReferenceHandleAs<PipeServerObject>(pipe);
  if (object == nullptr) return kFalse;
  return object->core->Disconnect();
}

// Reaches the server end's operations, whichever thread began them. Client reads and writes are
// synchronous, so other valid handles just get true.
BOOL CancelIo(HANDLE file) noexcept {
  if (FailOnDemand("CancelIo")) return kFalse;
  auto object = ReferenceHandle(file);
  if (object == nullptr) return kFalse;
  if (auto* server = dynamic_cast<PipeServerObject*>(object.get()); server != nullptr) server->core->Cancel();
  return kTrue;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) noexcept {
  if (FailOnDemand("GetOverlappedResult")) return kFalse;
  if (overlapped == nullptr || transferred == nullptr) return Fail(kErrorInvalidParameter);
  if (ReferenceHandle(file) == nullptr) return kFalse;
  ULONG_PTR status = std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
  // Waiting needs an event. Without one, or when something else set it, the status can still be
  // pending and the answer is 996.
  if (status == kStatusPending && wait != kFalse && overlapped->hEvent != nullptr) {
    WaitForSingleObjectEx(overlapped->hEvent, INFINITE, kFalse);
    status = std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
  }
  if (status == kStatusPending) return Fail(kErrorIoIncomplete);
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  // The count above is written for failures too, so an aborted write tells how much went out.
  // Status 0xC00003E3 without the marker bits is 0x3E3, error 995.
  if (status != 0) return Fail(static_cast<DWORD>(status & ~kStatusErrorBit));
  return kTrue;
}

BOOL FlushFileBuffers(HANDLE file) noexcept {
  if (FailOnDemand("FlushFileBuffers")) return kFalse;
  auto object = ReferenceHandle(file);
  if (object == nullptr) return kFalse;
  if (dynamic_cast<PipeServerObject*>(object.get()) != nullptr ||
      dynamic_cast<PipeClientObject*>(object.get()) != nullptr) {
    return kTrue;
  }
  const int fd = GetFileDescriptor(file);
  if (fd < 0) return Fail(kErrorInvalidHandle);
  // EINVAL is what fsync gives for a descriptor that cannot be synced; it is taken as success.
  if (::fsync(fd) != 0 && errno != EINVAL) return Fail(kErrorGenFailure);
  return kTrue;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, DWORD* client_process_id) noexcept {
  if (FailOnDemand("GetNamedPipeClientProcessId")) return kFalse;
  if (client_process_id == nullptr) return Fail(kErrorInvalidParameter);
  auto object = ReferenceHandleAs<PipeServerObject>(pipe);
  if (object == nullptr) return kFalse;
  return object->core->ClientProcessId(client_process_id);
}

namespace detail {

bool IsPipeName(const char16_t* path) noexcept {
  return path != nullptr && std::u16string_view(path).starts_with(kPipePrefix);
}

HANDLE OpenPipeClient(const char16_t* path) noexcept {
  try {
    std::string socket_path;
    std::string short_name;
    if (const DWORD error = SocketPath(path, &socket_path, &short_name); error != 0) {
      // To a client, a folder it may not use looks like a pipe that does not exist.
      SetLastError(error == kErrorAccessDenied ? kErrorFileNotFound : error);
      return INVALID_HANDLE_VALUE;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetLastError(kErrorNotEnoughMemory);
      return INVALID_HANDLE_VALUE;
    }
    // An auto-bound address names this client end for the server's pid query.
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    socklen_t own_length = sizeof(sa_family_t);
    // Binding with the family alone as length makes Linux choose a unique abstract address;
    // getsockname then tells which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), own_length) != 0 ||
        (own_length = sizeof own, ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length)) != 0) {
      ::close(fd);
      SetLastError(kErrorNotEnoughMemory);
      return INVALID_HANDLE_VALUE;
    }
    const std::string key = AddressKey(own, own_length);
    DWORD pid = static_cast<DWORD>(::getpid());
    RPC_CALL_ATTRIBUTES_V2_W attributes{};
    attributes.Version = 2;
    attributes.Flags = RPC_QUERY_CLIENT_PID;
    // While this thread serves an RPC call, the pid noted is that of the call's client; otherwise
    // it is the process's own.
    if (RpcServerInqCallAttributesW(nullptr, &attributes) == RPC_S_OK) {
      pid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
    }
    {
      // Must be in place before connect, as the server may accept and look up the pid at once.
      ClientPids& pids = TheClientPids();
      std::lock_guard lock(pids.mutex);
      pids.by_address[key] = pid;
    }
    // Made before connect, so that its destructor closes `fd` when the connection fails.
    auto object = std::make_shared<PipeClientObject>(fd, key);
    sockaddr_un address = AddressOf(socket_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      SetLastError(kErrorFileNotFound);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::move(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_HANDLE_VALUE;
  }
}

// -1 means that the handle is not a pipe's and the caller has to deal with it otherwise; other
// answers are the usual BOOL.
int PipeReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept {
  auto object = ReferenceHandle(file);
  if (object == nullptr) return -1;
  if (auto* server = dynamic_cast<PipeServerObject*>(object.get()); server != nullptr) {
    if (FailOnDemand("ReadFile")) return kFalse;
    if (read != nullptr) *read = 0;
    try {
      return server->core->Read(buffer, size, static_cast<OVERLAPPED*>(overlapped));
    } catch (...) {
      return Fail(kErrorNotEnoughMemory);
    }
  }
  auto* client = dynamic_cast<PipeClientObject*>(object.get());
  if (client == nullptr) return -1;
  if (FailOnDemand("ReadFile")) return kFalse;
  // A client end works synchronously, so it needs `read` for the count and refuses an OVERLAPPED.
  if (read == nullptr || overlapped != nullptr) return Fail(kErrorInvalidParameter);
  *read = 0;
  if (size == 0) return kTrue;
  for (;;) {
    const ssize_t n = ::recv(client->fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(kErrorBrokenPipe);
    *read = static_cast<DWORD>(n);
    return kTrue;
  }
}

int PipeWriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped) noexcept {
  auto object = ReferenceHandle(file);
  if (object == nullptr) return -1;
  if (auto* server = dynamic_cast<PipeServerObject*>(object.get()); server != nullptr) {
    if (FailOnDemand("WriteFile")) return kFalse;
    if (written != nullptr) *written = 0;
    try {
      return server->core->Write(buffer, size, static_cast<OVERLAPPED*>(overlapped));
    } catch (...) {
      return Fail(kErrorNotEnoughMemory);
    }
  }
  auto* client = dynamic_cast<PipeClientObject*>(object.get());
  if (client == nullptr) return -1;
  if (FailOnDemand("WriteFile")) return kFalse;
  if (written == nullptr || overlapped != nullptr) return Fail(kErrorInvalidParameter);
  *written = 0;
  const auto* at = static_cast<const char*>(buffer);
  // Loops because send may take only a part. On an error `*written` keeps the bytes that went out
  // before it.
  while (*written < size) {
    const ssize_t n = ::send(client->fd, at + *written, size - *written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(kErrorNoData);
    *written += static_cast<DWORD>(n);
  }
  return kTrue;
}

}  // namespace detail

}  // namespace win32
