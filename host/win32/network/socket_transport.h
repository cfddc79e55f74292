// The local remote-call channel: calls and their replies as frames over a
// Unix-domain stream socket, in both directions on one connection. The
// server knows who is calling from the socket's peer credentials
// (SO_PEERCRED), never from what the peer says: each call it serves runs on
// a thread of its own inside ScopedRpcCallContext with the peer's pid,
// impersonating the peer's token. A peer the identity model does not know is
// the model's user of its uid while it stays connected (AdoptSystemProcess);
// one whose uid the system does not know is not served. What the objects
// and interfaces are is left to the caller of this layer.
//
// Frame: a 32-bit little-endian length, then kind (1 call, 2 reply), call
// id, object, interface, slot, status (replies) and the argument bytes.
//
// Threading: every connection has a reader thread; calls coming in run on a
// fixed pool of serving threads (the server's, shared by its connections; a
// client connection has a small one of its own), so a call may call back
// over the same connection while the other side waits. A connection with
// as many calls in flight as its limit allows is not read until one ends
// (while one of its own calls waits for a reply, up to twice that, so that
// the reply can come), which the peer sees as back-pressure. A frame's
// memory is taken as its bytes arrive. A thread that cannot be made answers
// the call kTransportOutOfResources, or refuses the connection; it never
// ends the process. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/system/clock.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// What a reply's status says beyond the handler's own answer.
inline constexpr DWORD kTransportDisconnected = 1722;  // RPC_S_SERVER_UNAVAILABLE
inline constexpr DWORD kTransportAccessDenied = 5;
inline constexpr DWORD kTransportOutOfResources = 1721;  // RPC_S_OUT_OF_RESOURCES
inline constexpr DWORD kTransportCallFailed = 1726;  // RPC_S_CALL_FAILED: the handler threw
inline constexpr DWORD kTransportTimedOut = 1460;  // ERROR_TIMEOUT: no reply within the call time-out

// What a server takes at most. Past the connections the next one is closed
// at once; a frame begun and not finished within the time-out (on the
// process clock) ends its connection. A call the server's side makes to a
// peer gives up when no reply came within the call time-out (on the process
// clock); the connection stays, and a reply that comes later is dropped.
// Each refusal is traced.
struct TransportLimits {
  size_t serving_threads = 16;
  size_t calls_in_flight = 8;  // per connection
  size_t connections = 64;
  DWORD frame_timeout_ms = 30'000;  // INFINITE: none
  DWORD call_timeout_ms = INFINITE;  // INFINITE: none
};

// Where a server traces what it refused and why: a level (300 errors, 500
// warnings, 800 details) and one line without newline. Null: standard error,
// up to 500.
using TransportTrace = std::function<void(uint32_t level, const std::string& line)>;

struct TransportServing;

// The longest path a socket's address takes (bytes, without the NUL).
inline constexpr size_t kTransportMaxPath = 107;

struct TransportMessage {
  uint64_t object = 0;
  uint32_t interface = 0;
  uint32_t slot = 0;
  // A reply's status: 0 when the handler ran (its answer is in the payload).
  uint32_t status = 0;
  std::vector<uint8_t> payload;
};

// Little-endian argument bytes.
class TransportWriter {
 public:
  TransportWriter& U8(uint8_t v);
  TransportWriter& U32(uint32_t v);
  TransportWriter& U64(uint64_t v);
  // A 32-bit count, then the bytes.
  TransportWriter& Bytes(const void* data, size_t size);
  TransportWriter& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
  TransportWriter& Text16(const std::u16string& text);
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Reads what TransportWriter wrote; past the end every read gives zero or
// empty and ok() turns false.
class TransportReader {
 public:
  explicit TransportReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  uint8_t U8();
  uint32_t U32();
  uint64_t U64();
  std::vector<uint8_t> Bytes();
  std::u16string Text16();
  bool ok() const noexcept { return m_ok; }

 private:
  bool Take(void* out, size_t size);
  const std::vector<uint8_t>& m_bytes;
  size_t m_position = 0;
  bool m_ok = true;
};

class TransportConnection {
 public:
  // Answers a call coming in; the reply's object, interface and slot are
  // ignored.
  using CallHandler = std::function<TransportMessage(TransportConnection& connection, const TransportMessage& call)>;

  // Connects to the server at `path`; null with the error in GetLastError
  // (2 when nothing listens there). `handler` answers the server's calls.
  static std::shared_ptr<TransportConnection> Connect(const std::string& path, CallHandler handler);

  ~TransportConnection();
  TransportConnection(const TransportConnection&) = delete;
  TransportConnection& operator=(const TransportConnection&) = delete;

  // Sends the call and waits for its reply. False when the connection is
  // closed or closes before the reply (the reply's status is then
  // kTransportDisconnected), or, on a server's connection, when the reply
  // has not come within its call time-out (kTransportTimedOut).
  bool Call(const TransportMessage& call, TransportMessage* reply);
  // The peer's process id from the socket's credentials.
  DWORD peer_pid() const noexcept { return m_peer_pid; }
  bool closed() const;
  // Ends the connection: waiting calls fail, the reader stops. Not from a
  // call handler of this connection.
  void Close();

 private:
  friend class TransportServer;
  struct Pending {
    bool done = false;
    TransportMessage reply;
  };

  TransportConnection(int fd, DWORD peer_pid, bool serve_in_peer_context, CallHandler handler,
                      std::shared_ptr<TransportServing> pool);
  bool Start(std::function<void()> on_closed);
  void ReadLoop();
  // False when the connection ends: closed, refused frame, or timed out.
  bool ReadFrame();
  void Serve(uint32_t call_id, TransportMessage call);
  bool Send(uint8_t kind, uint32_t call_id, const TransportMessage& message);

  int m_fd;
  DWORD m_peer_pid;
  bool m_serve_in_peer_context;
  CallHandler m_handler;
  std::function<void()> m_on_closed;
  const std::shared_ptr<TransportServing> m_pool;
  std::vector<uint8_t> m_frame;  // the reader's, reused
  bool m_closing = false;  // Close() asked
  bool m_held = false;  // the reader waits at the cap

  std::mutex m_send_mutex;  // one frame at a time
  // The connection's lock and its one condition, the process clock's timed
  // wait of a call waking on them.
  const std::shared_ptr<WaitChannel> m_channel = std::make_shared<WaitChannel>();
  std::mutex& m_mutex = m_channel->mutex;
  std::condition_variable& m_changed = m_channel->cv;
  bool m_closed = false;
  uint32_t m_next_call = 1;
  std::map<uint32_t, Pending*> m_pending;
  size_t m_serving = 0;  // calls coming in that still run
  std::mutex m_join_mutex;  // one joiner at a time
  std::thread m_reader;
};

class TransportServer {
 public:
  // A new connection gets its call handler here; `closed` is told once it
  // has ended (all its calls done), on its reader thread.
  using Accepted = std::function<TransportConnection::CallHandler(const std::shared_ptr<TransportConnection>&)>;
  using Closed = std::function<void(TransportConnection&)>;

  TransportServer(Accepted accepted, Closed closed, TransportLimits limits = {}, TransportTrace trace = nullptr);
  // Stop().
  ~TransportServer();
  TransportServer(const TransportServer&) = delete;
  TransportServer& operator=(const TransportServer&) = delete;

  // Listens at `path`: a socket left there is replaced, the socket itself is
  // 0600 from its making on; its folder is left as it is (who may reach it is
  // its maker's to settle). False with the error in GetLastError; 183 when
  // something other than a socket is at `path`, 206 when `path` is longer
  // than a socket's address takes (kTransportMaxPath).
  bool Listen(const std::string& path);
  // Stops accepting, closes every connection and removes the socket.
  void Stop();
  // Connections that have not closed.
  size_t ConnectionCount() const;

 private:
  void AcceptLoop();
  void Reap();

  Accepted m_accepted;
  Closed m_closed;
  const TransportLimits m_limits;
  const TransportTrace m_trace;
  std::shared_ptr<TransportServing> m_pool;
  std::string m_path;
  int m_listen_fd = -1;
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::list<std::shared_ptr<TransportConnection>> m_connections;
  std::vector<std::shared_ptr<TransportConnection>> m_finished;
};

}  // namespace win32

#pragma GCC visibility pop
