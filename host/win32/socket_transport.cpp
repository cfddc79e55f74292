#include "win32/socket_transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "win32/handles.h"
#include "win32/identity_model.h"
#include "win32/last_error.h"
#include "win32/rpc_context.h"
#include "win32/token.h"

namespace win32 {
namespace {

constexpr uint8_t kKindCall = 1;
constexpr uint8_t kKindReply = 2;
// Header after the length: kind, call id, object, interface, slot, status.
constexpr size_t kHeaderSize = 1 + 4 + 8 + 4 + 4 + 4;
// A peer announcing more than this is not one of ours: the connection ends.
constexpr uint32_t kMaxFrame = 16u << 20;

constexpr DWORD kErrorFileNotFound = 2;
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

// ---- Connection ------------------------------------------------------------

TransportConnection::TransportConnection(int fd, DWORD peer_pid, bool serve_in_peer_context, CallHandler handler)
    : m_fd(fd), m_peer_pid(peer_pid), m_serve_in_peer_context(serve_in_peer_context), m_handler(std::move(handler)) {}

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
  std::shared_ptr<TransportConnection> connection(
      new TransportConnection(fd, static_cast<DWORD>(credentials.pid), false, std::move(handler)));
  connection->Start(nullptr);
  return connection;
}

TransportConnection::~TransportConnection() {
  Close();
  // Closed only here, so that no call still under way writes to a number
  // the process has given to another file.
  ::close(m_fd);
}

void TransportConnection::Start(std::function<void()> on_closed) {
  m_on_closed = std::move(on_closed);
  m_reader = std::thread([this] { ReadLoop(); });
}

bool TransportConnection::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

void TransportConnection::Close() {
  ::shutdown(m_fd, SHUT_RDWR);
  std::lock_guard lock(m_join_mutex);
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
}

bool TransportConnection::Send(uint8_t kind, uint32_t call_id, const TransportMessage& message) {
  std::vector<uint8_t> frame(4 + kHeaderSize + message.payload.size());
  Put32(frame.data(), static_cast<uint32_t>(kHeaderSize + message.payload.size()));
  uint8_t* p = frame.data() + 4;
  p[0] = kind;
  Put32(p + 1, call_id);
  Put64(p + 5, message.object);
  Put32(p + 13, message.interface);
  Put32(p + 17, message.slot);
  Put32(p + 21, message.status);
  if (!message.payload.empty()) std::memcpy(p + kHeaderSize, message.payload.data(), message.payload.size());
  std::lock_guard lock(m_send_mutex);
  return WriteAll(m_fd, frame.data(), frame.size());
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
  const bool sent = Send(kKindCall, id, call);
  std::unique_lock lock(m_mutex);
  if (sent) m_changed.wait(lock, [&] { return pending.done || m_closed; });
  m_pending.erase(id);
  if (!pending.done) {
    reply->status = kTransportDisconnected;
    reply->payload.clear();
    return false;
  }
  *reply = std::move(pending.reply);
  return true;
}

void TransportConnection::ReadLoop() {
  for (;;) {
    uint8_t length_bytes[4];
    if (!ReadAll(m_fd, length_bytes, 4)) break;
    const uint32_t length = Get32(length_bytes);
    if (length < kHeaderSize || length > kMaxFrame) break;
    std::vector<uint8_t> frame(length);
    if (!ReadAll(m_fd, frame.data(), length)) break;
    const uint8_t kind = frame[0];
    const uint32_t call_id = Get32(&frame[1]);
    TransportMessage message;
    message.object = Get64(&frame[5]);
    message.interface = Get32(&frame[13]);
    message.slot = Get32(&frame[17]);
    message.status = Get32(&frame[21]);
    message.payload.assign(frame.begin() + kHeaderSize, frame.end());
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
      std::thread([this, call_id, message = std::move(message)]() mutable { Serve(call_id, std::move(message)); })
          .detach();
    } else {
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
  Send(kKindReply, call_id, reply);
  std::lock_guard lock(m_mutex);
  --m_serving;
  m_changed.notify_all();
}

// ---- Server ----------------------------------------------------------------

TransportServer::TransportServer(Accepted accepted, Closed closed)
    : m_accepted(std::move(accepted)), m_closed(std::move(closed)) {}

TransportServer::~TransportServer() { Stop(); }

bool TransportServer::Listen(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    SetLastError(kErrorFilenameTooLong);
    return false;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Only the service's own account may reach the socket at all.
  if (::chmod(folder.empty() ? "." : folder.c_str(), 0700) != 0) {
    SetLastError(ErrorFromErrno(errno));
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
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    SetLastError(ErrorFromErrno(e));
    return false;
  }
  m_path = path;
  m_listen_fd = fd;
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void TransportServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    Reap();
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
      ::close(fd);
      continue;
    }
    // A peer the identity model does not know is taken as the model's user
    // of its uid while it stays connected; one whose uid the system does not
    // know stays unknown, so its calls are refused.
    const auto pid = static_cast<DWORD>(credentials.pid);
    const bool adopted = AdoptSystemProcess(pid, credentials.uid);
    std::shared_ptr<TransportConnection> connection(new TransportConnection(fd, pid, true, nullptr));
    connection->m_handler = m_accepted ? m_accepted(connection) : nullptr;
    {
      std::lock_guard lock(m_mutex);
      m_connections.push_back(connection);
    }
    TransportConnection* raw = connection.get();
    connection->Start([this, raw, pid, adopted] {
      if (m_closed) m_closed(*raw);
      if (adopted) ForgetAdoptedProcess(pid);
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
}

size_t TransportServer::ConnectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

}  // namespace win32
