#include "win32/network/socket_transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <system_error>

#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/rpc_context.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr uint8_t kKindCall = 1;
constexpr uint8_t kKindReply = 2;
// Header after the length: kind, call id, object, interface, slot, status.
constexpr size_t kHeaderSize = 1 + 4 + 8 + 4 + 4 + 4;
// A peer announcing more than this is not one of ours: the connection ends.
constexpr uint32_t kMaxFrame = 16u << 20;
// A frame's bytes are taken at most this many at a time, so that what a
// peer announces costs nothing until it is sent.
constexpr size_t kReadStep = 64u << 10;
// A reader keeps no more than this between frames.
constexpr size_t kKeptFrameCapacity = 1u << 20;
// What a client connection serves the server's calls back with.
constexpr size_t kClientServingThreads = 4;

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorFilenameTooLong = 206;

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ECONNREFUSED:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kTransportAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

bool ReadAll(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// A thread, or false with the error set: a process at its thread limit
// refuses what needed the thread, it does not end.
template <class F>
bool MakeThread(std::thread* out, F&& body) {
  if (FailOnDemand("CreateThread")) return false;
  try {
    *out = std::thread(std::forward<F>(body));
    return true;
  } catch (const std::system_error&) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
}

void WriteTraceToStderr(uint32_t level, const std::string& line) {
  if (level > 500) return;
  // Appended, not `"[" + std::to_string(level)`: GCC 12 at -O3 takes that
  // for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  std::string text = "[";
  text += std::to_string(level);
  text += "] ";
  text += line;
  text += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// Impersonates the peer on this thread while it lives; ok() false (error
// set) when the peer's token cannot be had, so that nothing runs in the
// server's identity on the peer's behalf.
class PeerImpersonation {
 public:
  explicit PeerImpersonation(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, 0, pid);
    if (process == nullptr) {
      m_error = GetLastError();
      return;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token)) {
      m_error = GetLastError();
    } else {
      if (ImpersonateLoggedOnUser(token)) {
        m_active = true;
      } else {
        m_error = GetLastError();
      }
      CloseHandle(token);
    }
    CloseHandle(process);
    if (!m_active && m_error == 0) m_error = kTransportAccessDenied;
  }
  ~PeerImpersonation() {
    if (m_active) RevertToSelf();
  }
  PeerImpersonation(const PeerImpersonation&) = delete;
  PeerImpersonation& operator=(const PeerImpersonation&) = delete;
  bool ok() const noexcept { return m_active; }
  DWORD error() const noexcept { return m_error; }

 private:
  bool m_active = false;
  DWORD m_error = 0;
};

}  // namespace

// ---- Argument bytes --------------------------------------------------------

TransportWriter& TransportWriter::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

TransportWriter& TransportWriter::U32(uint32_t v) {
  uint8_t b[4];
  Put32(b, v);
  m_bytes.insert(m_bytes.end(), b, b + 4);
  return *this;
}

TransportWriter& TransportWriter::U64(uint64_t v) {
  uint8_t b[8];
  Put64(b, v);
  m_bytes.insert(m_bytes.end(), b, b + 8);
  return *this;
}

TransportWriter& TransportWriter::Bytes(const void* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  const auto* p = static_cast<const uint8_t*>(data);
  if (size > 0) m_bytes.insert(m_bytes.end(), p, p + size);
  return *this;
}

TransportWriter& TransportWriter::Text16(const std::u16string& text) {
  U32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    m_bytes.push_back(static_cast<uint8_t>(c));
    m_bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return *this;
}

bool TransportReader::Take(void* out, size_t size) {
  if (!m_ok || m_bytes.size() - m_position < size) {
    m_ok = false;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, m_bytes.data() + m_position, size);
  m_position += size;
  return true;
}

uint8_t TransportReader::U8() {
  uint8_t v = 0;
  Take(&v, 1);
  return v;
}

uint32_t TransportReader::U32() {
  uint8_t b[4];
  return Take(b, 4) ? Get32(b) : 0;
}

uint64_t TransportReader::U64() {
  uint8_t b[8];
  return Take(b, 8) ? Get64(b) : 0;
}

std::vector<uint8_t> TransportReader::Bytes() {
  const uint32_t size = U32();
  if (!m_ok || m_bytes.size() - m_position < size) {
    m_ok = false;
    return {};
  }
  std::vector<uint8_t> out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position),
                           m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position + size));
  m_position += size;
  return out;
}

std::u16string TransportReader::Text16() {
  const uint32_t count = U32();
  if (!m_ok || (m_bytes.size() - m_position) / 2 < count) {
    m_ok = false;
    return {};
  }
  std::u16string out(count, u'\0');
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<char16_t>(m_bytes[m_position] | (m_bytes[m_position + 1] << 8));
    m_position += 2;
  }
  return out;
}

// ---- Serving threads and the frame watch ---------------------------------

// The serving threads of a server (shared by its connections) or of one
// client connection, and for a server the watch over frames begun and not
// finished. Its threads hold it; Stop() ends them.
struct TransportServing : std::enable_shared_from_this<TransportServing> {
  TransportServing(TransportLimits limits_, TransportTrace trace_, std::string name_)
      : limits(limits_), trace(std::move(trace_)), name(std::move(name_)) {}

  void Trace(uint32_t level, const std::string& line) const {
    const std::string text = name.empty() ? line : name + ": " + line;
    try {
      if (trace) {
        trace(level, text);
      } else {
        WriteTraceToStderr(level, text);
      }
    } catch (...) {
    }
  }

  // Queues `task` for a serving thread, making one while there are fewer
  // than the limit and none is free. False (nothing queued) when there is no
  // thread to run it and none can be made.
  bool Submit(std::function<void()>&& task) {
    std::unique_lock lock(mutex);
    if (stopping) return false;
    if (idle <= queue.size() && threads.size() < limits.serving_threads) {
      std::thread thread;
      if (MakeThread(&thread, [self = shared_from_this()] { self->Work(); })) {
        threads.push_back(std::move(thread));
      } else {
        const DWORD error = GetLastError();
        Trace(300, "cannot make a serving thread (" + std::to_string(threads.size()) + " running): error " +
                       std::to_string(error));
        if (threads.empty()) return false;
      }
    }
    queue.push_back(std::move(task));
    work.notify_one();
    return true;
  }

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (queue.empty()) return;
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  bool StartWatch() {
    if (limits.frame_timeout_ms == INFINITE) return true;
    return MakeThread(&watch, [self = shared_from_this()] { self->Watch(); });
  }

  // A frame of `connection` (socket `fd`) has begun: it ends the connection
  // unless finished in time.
  void BeginFrame(const void* connection, int fd, DWORD pid) {
    if (limits.frame_timeout_ms == INFINITE || !watch.joinable()) return;
    std::lock_guard lock(channel->mutex);
    deadlines[connection] = Deadline{GetClock().TickCount64() + limits.frame_timeout_ms, fd, pid};
    deadlines_changed = true;
    channel->cv.notify_all();
  }

  void EndFrame(const void* connection) {
    if (limits.frame_timeout_ms == INFINITE) return;
    std::lock_guard lock(channel->mutex);
    deadlines.erase(connection);
  }

  void Watch() {
    std::unique_lock lock(channel->mutex);
    while (!watch_stopping) {
      const uint64_t now = GetClock().TickCount64();
      uint64_t earliest = UINT64_MAX;
      for (auto it = deadlines.begin(); it != deadlines.end();) {
        if (it->second.at <= now) {
          // The reader, blocked on the socket, sees it end.
          ::shutdown(it->second.fd, SHUT_RDWR);
          Trace(500, "connection of pid " + std::to_string(it->second.pid) + " ended: a frame begun " +
                         std::to_string(limits.frame_timeout_ms) + " ms ago is not finished");
          it = deadlines.erase(it);
        } else {
          earliest = std::min(earliest, it->second.at);
          ++it;
        }
      }
      deadlines_changed = false;
      const DWORD wait =
          earliest == UINT64_MAX ? INFINITE : static_cast<DWORD>(std::min<uint64_t>(earliest - now, INFINITE - 1));
      GetClock().WaitUntil(channel, lock, wait, [&] { return watch_stopping || deadlines_changed; });
    }
  }

  // Ends the threads once what is queued has run. Not from a serving thread
  // of this pool, whose own thread is let go.
  void Stop() {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      ending.swap(threads);
    }
    work.notify_all();
    {
      std::lock_guard lock(channel->mutex);
      watch_stopping = true;
    }
    channel->cv.notify_all();
    if (watch.joinable()) ending.push_back(std::move(watch));
    for (std::thread& thread : ending) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  const TransportLimits limits;
  const TransportTrace trace;
  const std::string name;

  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  size_t idle = 0;
  bool stopping = false;

  struct Deadline {
    uint64_t at;
    int fd;
    DWORD pid;
  };
  const std::shared_ptr<WaitChannel> channel = std::make_shared<WaitChannel>();
  std::map<const void*, Deadline> deadlines;
  bool deadlines_changed = false;
  bool watch_stopping = false;
  std::thread watch;
};

// ---- Connection ------------------------------------------------------------

TransportConnection::TransportConnection(int fd, DWORD peer_pid, bool serve_in_peer_context, CallHandler handler,
                                         std::shared_ptr<TransportServing> pool)
    : m_fd(fd),
      m_peer_pid(peer_pid),
      m_serve_in_peer_context(serve_in_peer_context),
      m_handler(std::move(handler)),
      m_pool(std::move(pool)) {}

std::shared_ptr<TransportConnection> TransportConnection::Connect(const std::string& path, CallHandler handler) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    SetLastError(kErrorFilenameTooLong);
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int e = errno;
    ::close(fd);
    SetLastError(ErrorFromErrno(e));
    return nullptr;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length);
  TransportLimits limits;
  limits.serving_threads = kClientServingThreads;
  limits.frame_timeout_ms = INFINITE;
  limits.call_timeout_ms = INFINITE;
  std::shared_ptr<TransportConnection> connection(
      new TransportConnection(fd, static_cast<DWORD>(credentials.pid), false, std::move(handler),
                              std::make_shared<TransportServing>(limits, nullptr, path)));
  if (!connection->Start(nullptr)) return nullptr;
  return connection;
}

TransportConnection::~TransportConnection() {
  Close();
  // A client connection's own serving threads; a server's are the server's.
  if (!m_serve_in_peer_context) m_pool->Stop();
  // Closed only here, so that no call still under way writes to a number
  // the process has given to another file.
  ::close(m_fd);
}

bool TransportConnection::Start(std::function<void()> on_closed) {
  m_on_closed = std::move(on_closed);
  return MakeThread(&m_reader, [this] { ReadLoop(); });
}

bool TransportConnection::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

void TransportConnection::Close() {
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  ::shutdown(m_fd, SHUT_RDWR);
  std::lock_guard lock(m_join_mutex);
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
}

bool TransportConnection::Send(uint8_t kind, uint32_t call_id, const TransportMessage& message) {
  uint8_t header[4 + kHeaderSize];
  Put32(header, static_cast<uint32_t>(kHeaderSize + message.payload.size()));
  uint8_t* p = header + 4;
  p[0] = kind;
  Put32(p + 1, call_id);
  Put64(p + 5, message.object);
  Put32(p + 13, message.interface);
  Put32(p + 17, message.slot);
  Put32(p + 21, message.status);
  std::lock_guard lock(m_send_mutex);
  if (!WriteAll(m_fd, header, sizeof header)) return false;
  return message.payload.empty() || WriteAll(m_fd, message.payload.data(), message.payload.size());
}

bool TransportConnection::Call(const TransportMessage& call, TransportMessage* reply) {
  Pending pending;
  uint32_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      reply->status = kTransportDisconnected;
      return false;
    }
    id = m_next_call++;
    m_pending[id] = &pending;
  }
  // A reader held at the cap reads on: the reply must come through.
  m_changed.notify_all();
  const bool sent = Send(kKindCall, id, call);
  // A connected peer that never answers must not hold the caller for ever
  // (a server's bound only: a client waits for the service).
  const DWORD bound = m_pool->limits.call_timeout_ms;
  std::unique_lock lock(m_mutex);
  const bool in_time =
      !sent || GetClock().WaitUntil(m_channel, lock, bound, [&] { return pending.done || m_closed; });
  // Its reply, should it still come, finds no call waiting and is dropped.
  m_pending.erase(id);
  if (!pending.done) {
    reply->status = in_time ? kTransportDisconnected : kTransportTimedOut;
    reply->payload.clear();
    lock.unlock();
    if (!in_time) {
      m_pool->Trace(500, "call to pid " + std::to_string(m_peer_pid) + " (interface " +
                             std::to_string(call.interface) + ", slot " + std::to_string(call.slot) +
                             ") given up: no reply within " + std::to_string(bound) + " ms");
    }
    return false;
  }
  *reply = std::move(pending.reply);
  return true;
}

bool TransportConnection::ReadFrame() {
  uint8_t length_bytes[4];
  // Waiting for a frame to begin has no end; once begun it must finish.
  if (!ReadAll(m_fd, length_bytes, 1)) return false;
  m_pool->BeginFrame(this, m_fd, m_peer_pid);
  bool ok = ReadAll(m_fd, length_bytes + 1, 3);
  const uint32_t length = ok ? Get32(length_bytes) : 0;
  if (ok && (length < kHeaderSize || length > kMaxFrame)) {
    m_pool->Trace(500, "connection of pid " + std::to_string(m_peer_pid) + " ended: a frame of " +
                           std::to_string(length) + " bytes announced (from " + std::to_string(kHeaderSize) +
                           " to " + std::to_string(kMaxFrame) + " are taken)");
    ok = false;
  }
  m_frame.clear();
  for (size_t got = 0; ok && got < length;) {
    const size_t step = std::min<size_t>(length - got, kReadStep);
    m_frame.resize(got + step);
    const ssize_t n = ::recv(m_fd, m_frame.data() + got, step, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
    m_frame.resize(got);
  }
  m_pool->EndFrame(this);
  return ok;
}

void TransportConnection::ReadLoop() {
  const size_t cap = std::max<size_t>(m_pool->limits.calls_in_flight, 1);
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      const auto may_read = [&] {
        return m_closing || m_serving < cap || (!m_pending.empty() && m_serving < 2 * cap);
      };
      if (!may_read()) {
        m_held = true;
        m_pool->Trace(800, "connection of pid " + std::to_string(m_peer_pid) + " not read: " +
                               std::to_string(m_serving) + " of its calls in flight");
        m_changed.wait(lock, may_read);
        m_held = false;
      }
      if (m_closing) break;
    }
    if (!ReadFrame()) break;
    const uint8_t kind = m_frame[0];
    const uint32_t call_id = Get32(&m_frame[1]);
    TransportMessage message;
    message.object = Get64(&m_frame[5]);
    message.interface = Get32(&m_frame[13]);
    message.slot = Get32(&m_frame[17]);
    message.status = Get32(&m_frame[21]);
    message.payload.assign(m_frame.begin() + kHeaderSize, m_frame.end());
    if (m_frame.capacity() > kKeptFrameCapacity) std::vector<uint8_t>().swap(m_frame);
    if (kind == kKindReply) {
      std::lock_guard lock(m_mutex);
      const auto found = m_pending.find(call_id);
      if (found != m_pending.end()) {
        found->second->reply = std::move(message);
        found->second->done = true;
        m_changed.notify_all();
      }
    } else if (kind == kKindCall) {
      {
        std::lock_guard lock(m_mutex);
        ++m_serving;
      }
      const uint32_t interface = message.interface;
      const uint32_t slot = message.slot;
      if (!m_pool->Submit([this, call_id, message = std::move(message)]() mutable { Serve(call_id, std::move(message)); })) {
        m_pool->Trace(300, "call of pid " + std::to_string(m_peer_pid) + " (interface " + std::to_string(interface) +
                               ", slot " + std::to_string(slot) + ") not served: no serving thread");
        TransportMessage refused;
        refused.status = kTransportOutOfResources;
        Send(kKindReply, call_id, refused);
        std::lock_guard lock(m_mutex);
        --m_serving;
      }
    } else {
      m_pool->Trace(500, "connection of pid " + std::to_string(m_peer_pid) + " ended: a frame of unknown kind " +
                             std::to_string(kind));
      break;
    }
  }
  ::shutdown(m_fd, SHUT_RDWR);
  std::unique_lock lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_serving == 0; });
  lock.unlock();
  if (m_on_closed) m_on_closed();
}

void TransportConnection::Serve(uint32_t call_id, TransportMessage call) {
  TransportMessage reply;
  try {
    if (!m_serve_in_peer_context) {
      reply = m_handler ? m_handler(*this, call) : TransportMessage{};
    } else {
      ScopedRpcCallContext context(m_peer_pid);
      PeerImpersonation impersonation(m_peer_pid);
      if (!impersonation.ok()) {
        reply.status = impersonation.error();
      } else if (m_handler) {
        reply = m_handler(*this, call);
      }
    }
  } catch (...) {
    reply = TransportMessage{};
    reply.status = kTransportCallFailed;
  }
  Send(kKindReply, call_id, reply);
  std::lock_guard lock(m_mutex);
  --m_serving;
  m_changed.notify_all();
}

// ---- Server ----------------------------------------------------------------

TransportServer::TransportServer(Accepted accepted, Closed closed, TransportLimits limits, TransportTrace trace)
    : m_accepted(std::move(accepted)), m_closed(std::move(closed)), m_limits(limits), m_trace(std::move(trace)) {}

TransportServer::~TransportServer() { Stop(); }

bool TransportServer::Listen(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    SetLastError(kErrorFilenameTooLong);
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // The mode the socket is bound with, so that no other account can connect
  // between its making and the chmod.
  if (::fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    SetLastError(ErrorFromErrno(e));
    return false;
  }
  auto pool = std::make_shared<TransportServing>(m_limits, m_trace, path);
  m_listen_fd = fd;
  // Set before the accept loop starts, which reads them.
  m_path = path;
  m_pool = pool;
  if (!pool->StartWatch() || !MakeThread(&m_acceptor, [this] { AcceptLoop(); })) {
    const DWORD error = GetLastError();
    pool->Stop();
    ::close(fd);
    m_listen_fd = -1;
    m_pool.reset();
    m_path.clear();
    ::unlink(path.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

void TransportServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of files for now: the connection waits in the backlog.
        m_pool->Trace(300, "cannot accept a connection: " + std::string(std::strerror(errno)));
        GetClock().Sleep(100);
        continue;
      }
      break;
    }
    Reap();
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
      ::close(fd);
      continue;
    }
    const auto pid = static_cast<DWORD>(credentials.pid);
    if (ConnectionCount() >= m_limits.connections) {
      m_pool->Trace(500, "connection of pid " + std::to_string(pid) + " refused: " +
                             std::to_string(m_limits.connections) + " connections already, the most served");
      ::close(fd);
      continue;
    }
    // A peer the identity model does not know is taken as the model's user
    // of its uid while it stays connected; one whose uid the system does not
    // know stays unknown, so its calls are refused.
    const bool adopted = AdoptSystemProcess(pid, credentials.uid);
    std::shared_ptr<TransportConnection> connection(new TransportConnection(fd, pid, true, nullptr, m_pool));
    connection->m_handler = m_accepted ? m_accepted(connection) : nullptr;
    {
      std::lock_guard lock(m_mutex);
      m_connections.push_back(connection);
    }
    TransportConnection* raw = connection.get();
    const bool started = connection->Start([this, raw, pid, adopted] {
      // Gone from the model, and the end handled, before the connection
      // leaves the count: whoever sees the count drop sees the end done.
      if (adopted) ForgetAdoptedProcess(pid);
      if (m_closed) m_closed(*raw);
      std::lock_guard lock(m_mutex);
      for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == raw) {
          // Joined later by another thread: this is its reader.
          m_finished.push_back(std::move(*it));
          m_connections.erase(it);
          break;
        }
      }
    });
    if (!started) {
      m_pool->Trace(300, "connection of pid " + std::to_string(pid) + " refused: cannot make its reader: error " +
                             std::to_string(GetLastError()));
      if (adopted) ForgetAdoptedProcess(pid);
      if (m_closed) m_closed(*raw);
      std::lock_guard lock(m_mutex);
      m_connections.remove(connection);
    }
  }
}

void TransportServer::Reap() {
  std::vector<std::shared_ptr<TransportConnection>> finished;
  {
    std::lock_guard lock(m_mutex);
    finished.swap(m_finished);
  }
  finished.clear();  // joins their readers
}

void TransportServer::Stop() {
  if (m_listen_fd >= 0) {
    ::shutdown(m_listen_fd, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    ::close(m_listen_fd);
    m_listen_fd = -1;
    ::unlink(m_path.c_str());
  }
  std::vector<std::shared_ptr<TransportConnection>> open;
  {
    std::lock_guard lock(m_mutex);
    open.assign(m_connections.begin(), m_connections.end());
  }
  for (const auto& connection : open) connection->Close();
  open.clear();
  Reap();
  if (m_pool) {
    m_pool->Stop();
    m_pool.reset();
  }
}

size_t TransportServer::ConnectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

}  // namespace win32
