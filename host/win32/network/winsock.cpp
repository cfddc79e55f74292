/*
 * Maps a small set of Windows socket calls onto BSD sockets and turns errno values into WSA codes
 * kept in the thread's last error. A probe starts up, makes a socket, sets it non-blocking,
 * connects, waits in select and closes; socket refuses to work before WSAStartup has been counted.
 * The start-up count and the stalled descriptors sit in one mutex-guarded state for the whole
 * process, while the cancel a thread obeys is thread-local. The two calls that wait, select and
 * getaddrinfo, register a wait channel with that cancel, so that Cancel can wake them from another
 * thread.
 */
#include "win32/network/winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "win32/network/name_lookups.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Real sockets are polled in slices this long while the installed clock
// decides when the time-out has passed.
constexpr int kPollSliceMs = 10;

// Shared by all threads; mutex guards both the set and the count.
struct SocketState {
  std::mutex mutex;
  // Descriptors whose connect was swallowed. An entry stays until closesocket, even when
  // SetStalledConnects(false) comes in between.
  std::set<int> stalled;
  int startups = 0;
};

SocketState& State() {
  static SocketState* state = new SocketState;  // calls may run while statics are destroyed
  return *state;
}

std::atomic<bool> g_stall_connects{false};

}  // namespace

// Held through shared_ptr by the cancel object, by the threads tied to it and by their waits, so
// it outlives whichever of them goes first. The flag only ever goes from false to true.
struct BlockingCallCancel::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<WaitChannel>> channels;  // of the calls waiting now
};

namespace {

// Null while the thread is tied to no cancel; its waits then end only by result or time-out.
thread_local std::shared_ptr<BlockingCallCancel::State> t_cancel;

bool Cancelled(const std::shared_ptr<BlockingCallCancel::State>& cancel) noexcept {
  return cancel && cancel->cancelled.load();
}

// A wait on `channel` that a cancel of `cancel` (may be null) wakes.
class CancellableWait {
 public:
  // Registering takes the same mutex as Cancel. A wait registered before Cancel walks the list is
  // notified; one registered after finds the flag already set. The caller must therefore test the
  // flag after this and before it sleeps.
  CancellableWait(std::shared_ptr<BlockingCallCancel::State> cancel, std::shared_ptr<WaitChannel> channel)
      : m_cancel(std::move(cancel)), m_channel(std::move(channel)) {
    if (!m_cancel) return;
    std::lock_guard lock(m_cancel->mutex);
    m_cancel->channels.push_back(m_channel);
  }
  // Takes the cancel's mutex, and Cancel takes a channel's mutex while holding that one. So this
  // must not run while the thread holds the channel's mutex, or the two could deadlock.
  ~CancellableWait() {
    if (!m_cancel) return;
    std::lock_guard lock(m_cancel->mutex);
    auto& channels = m_cancel->channels;
    channels.erase(std::find(channels.begin(), channels.end(), m_channel));
  }
  CancellableWait(const CancellableWait&) = delete;
  CancellableWait& operator=(const CancellableWait&) = delete;

 private:
  std::shared_ptr<BlockingCallCancel::State> m_cancel;
  std::shared_ptr<WaitChannel> m_channel;
};

// An addrinfo of the layer's list, with room for its address.
struct AddressEntry {
  // Must stay the first member: callers get a pointer to it, and freeaddrinfo hands that same
  // pointer to free, which needs the start of the allocated block.
  addrinfo info;
  sockaddr_storage address;
};

// EINPROGRESS, the system's answer to a non-blocking connect under way, becomes WSAEWOULDBLOCK,
// which is what Windows callers test for. An errno without a case of its own becomes WSAEINVAL.
int WsaErrorOf(int error) noexcept {
  switch (error) {
    case EINPROGRESS:
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    default:
      return WSAEINVAL;
  }
}

// Gives back SOCKET_ERROR so that a caller can fail in one return statement; socket drops that
// value and returns INVALID_SOCKET instead.
int Fail(int wsa_error) noexcept {
  SetLastError(static_cast<DWORD>(wsa_error));
  return SOCKET_ERROR;
}

// Asked before the arguments are looked at, so a failure set up on demand wins over the one bad
// input would give.
bool FailSocketCall(const char* call) noexcept { return FailOnDemand(call); }

bool IsStalled(int fd) {
  SocketState& state = State();
  std::lock_guard lock(state.mutex);
  return state.stalled.count(fd) != 0;
}

// SOCKET is as wide as a pointer, a descriptor is an int. The range check keeps a value such as
// 0x100000003 from being cut down to descriptor 3, and makes INVALID_SOCKET come out as -1.
int Descriptor(SOCKET s) noexcept {
  return s > static_cast<SOCKET>(0x7FFFFFFF) ? -1 : static_cast<int>(s);
}

}  // namespace

void FdZero(fd_set* set) noexcept {
  if (set != nullptr) set->fd_count = 0;
}

// A socket already present is not added twice, and one that finds the set full at 64 is dropped
// without an error.
void FdSet(SOCKET s, fd_set* set) noexcept {
  if (set == nullptr || FdIsSet(s, set) || set->fd_count >= static_cast<unsigned>(kFdSetSize)) return;
  set->fd_array[set->fd_count++] = s;
}

bool FdIsSet(SOCKET s, const fd_set* set) noexcept {
  if (set == nullptr) return false;
  for (unsigned i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return true;
  }
  return false;
}

// Returns the error code itself rather than SOCKET_ERROR. The low byte of the version is the major
// number, the high byte the minor: 0x0101 is 1.1 and is echoed back, 0x0003 is 3.0 and is answered
// with 0x0202, 0x0001 is 1.0 and is refused without being counted.
int WSAStartup(WORD version, WSADATA* data) noexcept {
  if (FailSocketCall("WSAStartup")) return static_cast<int>(GetLastError());
  const int major = version & 0xFF;
  const int minor = (version >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data != nullptr) {
    std::memset(data, 0, sizeof(*data));
    data->wVersion = major > 2 || (major == 2 && minor > 2) ? 0x0202 : version;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  SocketState& state = State();
  std::lock_guard lock(state.mutex);
  ++state.startups;
  return 0;
}

// Only takes one start-up off the count; sockets still open stay open.
int WSACleanup() noexcept {
  if (FailSocketCall("WSACleanup")) return SOCKET_ERROR;
  SocketState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.startups == 0) return Fail(WSANOTINITIALISED);
  --state.startups;
  return 0;
}

int WSAGetLastError() noexcept { return static_cast<int>(GetLastError()); }

SOCKET socket(int family, int type, int protocol) noexcept {
  if (FailSocketCall("socket")) return INVALID_SOCKET;
  {
    SocketState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.startups == 0) {
      Fail(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
  }
  if (family != AF_INET || type != SOCK_STREAM) {
    Fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program the process executes.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    Fail(WsaErrorOf(errno));
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument) noexcept {
  if (FailSocketCall("ioctlsocket")) return SOCKET_ERROR;
  const int fd = Descriptor(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (command != FIONBIO || argument == nullptr) return Fail(WSAEINVAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(WsaErrorOf(errno));
  // Changes the one bit and writes the other status flags back as they were read.
  const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, wanted) != 0) return Fail(WsaErrorOf(errno));
  return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) noexcept {
  if (FailSocketCall("connect")) return SOCKET_ERROR;
  const int fd = Descriptor(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (address == nullptr || length <= 0) return Fail(WSAEINVAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(WsaErrorOf(errno));
  // Only non-blocking sockets stall; a blocking connect goes to the system even while the switch
  // is on.
  if ((flags & O_NONBLOCK) != 0 && g_stall_connects.load()) {
    try {
      SocketState& state = State();
      std::lock_guard lock(state.mutex);
      state.stalled.insert(fd);
    } catch (...) {
      return Fail(WSAENOBUFS);
    }
    return Fail(WSAEWOULDBLOCK);
  }
  if (::connect(fd, address, static_cast<socklen_t>(length)) == 0) return 0;
  return Fail(WsaErrorOf(errno));
}

int select(int, fd_set* read, fd_set* write, fd_set* error, const timeval* timeout) noexcept {
  if (FailSocketCall("select")) return SOCKET_ERROR;
  try {
    // Each socket once, with what is asked of it.
    struct Entry {
      SOCKET socket;
      bool read = false;
      bool write = false;
      bool error = false;
      bool stalled = false;
    };
    std::vector<Entry> entries;
    // Merges the three sets: a socket in both read and error gives one entry with two flags, so it
    // is polled once.
    auto add = [&](fd_set* set, bool Entry::*flag) {
      if (set == nullptr) return;
      for (unsigned i = 0; i < set->fd_count; ++i) {
        const SOCKET s = set->fd_array[i];
        auto found = std::find_if(entries.begin(), entries.end(), [s](const Entry& e) { return e.socket == s; });
        if (found == entries.end()) {
          entries.push_back(Entry{s});
          // push_back may have moved the entries, so the iterator is taken anew.
          found = entries.end() - 1;
        }
        (*found).*flag = true;
      }
    };
    add(read, &Entry::read);
    add(write, &Entry::write);
    add(error, &Entry::error);
    if (entries.empty()) return Fail(WSAEINVAL);
    std::vector<pollfd> polled;
    // Leads from a place in polled back to its entry, as stalled sockets are left out: with entry
    // 0 stalled, polled[0] belongs to entry 1.
    std::vector<size_t> polled_entry;
    for (size_t i = 0; i < entries.size(); ++i) {
      const int fd = Descriptor(entries[i].socket);
      if (fd < 0) return Fail(WSAENOTSOCK);
      entries[i].stalled = IsStalled(fd);
      if (entries[i].stalled) continue;
      short events = 0;
      if (entries[i].read) events |= POLLIN;
      // The error set asks for POLLOUT too, since a connect's end shows as writability; poll
      // reports POLLERR and POLLHUP unasked.
      if (entries[i].write || entries[i].error) events |= POLLOUT;
      polled.push_back(pollfd{fd, events, 0});
      polled_entry.push_back(i);
    }

    const std::shared_ptr<BlockingCallCancel::State> cancel = t_cancel;
    Clock& clock = GetClock();
    const bool endless = timeout == nullptr;
    // Rounded down to milliseconds: 1 s and 500,000 us give 1500, while 999 us give 0. Negative
    // parts count as 0.
    const uint64_t wait_ms = endless ? 0
                                     : static_cast<uint64_t>(std::max(0L, timeout->tv_sec)) * 1000 +
                                           static_cast<uint64_t>(std::max(0L, timeout->tv_usec)) / 1000;
    const uint64_t start = clock.TickCount64();
    // Results gather here, so a call that fails leaves the caller's sets untouched, and one that
    // times out empties them.
    fd_set ready_read{};
    fd_set ready_write{};
    fd_set ready_error{};
    int ready = 0;
    for (;;) {
      if (Cancelled(cancel)) return Fail(WSAEINTR);
      if (!polled.empty()) {
        for (pollfd& p : polled) p.revents = 0;
        // Looks without waiting, and before the clock is read, so that a zero time-out still sees
        // sockets that are ready now. An interrupted poll counts as nothing ready.
        const int rc = ::poll(polled.data(), polled.size(), 0);
        if (rc < 0 && errno != EINTR) return Fail(WsaErrorOf(errno));
        for (size_t k = 0; rc > 0 && k < polled.size(); ++k) {
          const Entry& e = entries[polled_entry[k]];
          const short got = polled[k].revents;
          if (got == 0) continue;
          int socket_error = 0;
          socklen_t size = sizeof(socket_error);
          ::getsockopt(polled[k].fd, SOL_SOCKET, SO_ERROR, &socket_error, &size);
          // A failed connect is reported in the error set only.
          const bool failed = socket_error != 0 || (got & (POLLERR | POLLHUP)) != 0;
          bool counted = false;
          if (e.read && (got & (POLLIN | POLLHUP)) != 0 && !failed) {
            FdSet(e.socket, &ready_read);
            counted = true;
          }
          if (e.write && (got & POLLOUT) != 0 && !failed) {
            FdSet(e.socket, &ready_write);
            counted = true;
          }
          if (e.error && failed) {
            FdSet(e.socket, &ready_error);
            counted = true;
          }
          if (counted) ++ready;
        }
        if (ready > 0) break;
      }
      const uint64_t now = clock.TickCount64();
      const uint64_t passed = now - start;
      if (!endless && passed >= wait_ms) break;
      // Real sockets wait at most one slice of system time before the flag, the sockets and the
      // installed clock are looked at again. The result of that waiting poll is ignored; the look
      // at the top of the loop collects it.
      const uint64_t left = endless ? kPollSliceMs : wait_ms - passed;
      if (polled.empty()) {
        // Only stalled sockets: nothing but the clock or a cancel ends the wait.
        auto channel = std::make_shared<WaitChannel>();
        // Declared before the lock so that it is destroyed after it, with the channel's mutex
        // already released.
        const CancellableWait cancellable(cancel, channel);
        std::unique_lock lock(channel->mutex);
        clock.WaitUntil(channel, lock, endless ? INFINITE : static_cast<DWORD>(left), [&] { return Cancelled(cancel); });
      } else {
        ::poll(polled.data(), polled.size(), static_cast<int>(std::min<uint64_t>(left, kPollSliceMs)));
      }
    }
    if (read != nullptr) *read = ready_read;
    if (write != nullptr) *write = ready_write;
    if (error != nullptr) *error = ready_error;
    return ready;
  } catch (...) {
    return Fail(WSAENOBUFS);
  }
}

int closesocket(SOCKET s) noexcept {
  if (FailSocketCall("closesocket")) return SOCKET_ERROR;
  const int fd = Descriptor(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  {
    SocketState& state = State();
    std::lock_guard lock(state.mutex);
    // Forgotten before the close: once closed, the number may go at once to a new socket in
    // another thread, which would then be taken for stalled.
    state.stalled.erase(fd);
  }
  if (::close(fd) != 0) return Fail(WsaErrorOf(errno));
  return 0;
}

// Errors come back as EAI codes in the return value.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) noexcept {
  if (FailSocketCall("getaddrinfo")) return EAI_FAIL;
  if (result == nullptr) return EAI_FAIL;
  *result = nullptr;
  if (node == nullptr) return EAI_NONAME;
  try {
    const std::shared_ptr<BlockingCallCancel::State> cancel = t_cancel;
    if (Cancelled(cancel)) return EAI_CANCELED;
    struct Answer {
      std::shared_ptr<WaitChannel> channel = std::make_shared<WaitChannel>();
      bool done = false;
      NameLookupAnswer answer;
    };
    const auto answer = std::make_shared<Answer>();
    const CancellableWait cancellable(cancel, answer->channel);
    // The callback shares ownership of the answer, so it can still store its result if it runs
    // after a cancelled call has returned.
    const LookupId id = StartNameLookup(node, service, hints, [answer](NameLookupAnswer&& found) {
      std::lock_guard lock(answer->channel->mutex);
      answer->answer = std::move(found);
      answer->done = true;
      answer->channel->cv.notify_all();
    });
    if (id == 0) return EAI_MEMORY;
    {
      std::unique_lock lock(answer->channel->mutex);
      answer->channel->cv.wait(lock, [&] { return answer->done || Cancelled(cancel); });
      if (!answer->done) {
        // Released first because the lookup's callback locks the same mutex.
        lock.unlock();
        CancelNameLookup(id);
        return EAI_CANCELED;
      }
    }
    if (answer->answer.error != 0) return answer->answer.error;
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const LookupAddress& a : answer->answer.addresses) {
      // Zeroed memory leaves ai_next null, which ends the list, and ai_canonname null.
      auto* entry = static_cast<AddressEntry*>(std::calloc(1, sizeof(AddressEntry)));
      if (entry == nullptr) {
        // Qualified because addrinfo is a global type: argument-dependent lookup would also find
        // the system's freeaddrinfo and make the call ambiguous.
        win32::freeaddrinfo(head);
        return EAI_MEMORY;
      }
      entry->info.ai_family = a.family;
      entry->info.ai_socktype = a.socktype;
      entry->info.ai_protocol = a.protocol;
      std::memcpy(&entry->address, &a.address, a.length);
      entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
      entry->info.ai_addrlen = a.length;
      *tail = &entry->info;
      tail = &entry->info.ai_next;
    }
    *result = head;
    return 0;
  } catch (...) {
    return EAI_MEMORY;
  }
}

void freeaddrinfo(addrinfo* result) noexcept {
  while (result != nullptr) {
    addrinfo* next = result->ai_next;
    std::free(result);
    result = next;
  }
}

BlockingCallCancel::BlockingCallCancel() : m_state(std::make_shared<State>()) {}

void BlockingCallCancel::Cancel() noexcept {
  // Set before the channels are walked, so a wait that registers too late to be notified sees it.
  m_state->cancelled.store(true);
  // A waiter checks the flag under its channel's mutex: taking it here
  // means none can miss this.
  std::lock_guard lock(m_state->mutex);
  for (const auto& channel : m_state->channels) {
    std::lock_guard waiting(channel->mutex);
    channel->cv.notify_all();
  }
}

bool BlockingCallCancel::IsCancelled() const noexcept { return m_state->cancelled.load(); }

// Keeps the earlier tie for the destructor, so scopes can nest. Both ends work on the thread-local
// value, so the object must be destroyed on the thread that made it.
ScopedBlockingCallCancel::ScopedBlockingCallCancel(const BlockingCallCancel& cancel) noexcept
    : m_previous(std::exchange(t_cancel, cancel.m_state)) {}

ScopedBlockingCallCancel::~ScopedBlockingCallCancel() { t_cancel = std::move(m_previous); }

void SetStalledConnects(bool stalled) noexcept { g_stall_connects.store(stalled); }

}  // namespace win32
