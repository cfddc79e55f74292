/*
 * Tests the message transport over Unix sockets, with client and server mostly in one process.
 * Some tests use the transport's own client, others send frames by hand to reach states that
 * client would not produce, such as half-sent frames or late replies. Server callbacks run on the
 * transport's threads and record what they see under a mutex; the test thread waits on a condition
 * variable for those records instead of sleeping. Time-outs run on a manual clock, which may be
 * advanced only once the wait under test has been registered.
 */
#include "win32/network/socket_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "doubles/identity_fixture.h"
#include "win32/security/rpc_context.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace win32 {
namespace {

namespace fs = std::filesystem;

TransportMessage Reply(uint32_t a, uint32_t b = 0) {
  TransportMessage reply;
  // The payload is two 32-bit values, 8 bytes, a size that CallFromChild counts on when it reads a
  // served reply.
  reply.payload = TransportWriter().U32(a).U32(b).Take();
  return reply;
}

class SocketTransportTest : public test::IdentityFixture {
 protected:
  SocketTransportTest() {
    // The process id and the test's name keep test processes running at the same time out of each
    // other's folders.
    folder = fs::temp_directory_path() / ("ztr-transport-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    path = (folder / "ui.sock").string();
  }
  ~SocketTransportTest() override {
    // Stopped first, so that the socket is no longer in use when its folder is removed.
    server.Stop();
    fs::remove_all(folder);
  }

  // The server's answer to a call: what the serving thread sees of its call.
  TransportMessage Serve(TransportConnection& connection, const TransportMessage& call) {
    if (call.slot == 2) {
      // Calls back over the same connection before it answers.
      TransportMessage back;
      // The client's handler answers slot 7 with 70, so the caller gets 71. If the call back
      // fails, the caller gets 0xDEAD instead, which no successful path yields.
      back.object = call.object;
      back.slot = 7;
      TransportMessage answer;
      if (!connection.Call(back, &answer)) return Reply(0xDEAD);
      TransportReader r(answer.payload);
      return Reply(r.U32() + 1);
    }
    RPC_CALL_ATTRIBUTES_V2_W attributes{};
    attributes.Version = 2;
    attributes.Flags = RPC_QUERY_CLIENT_PID;
    // A null binding means the call being served on the current thread, so this works only while
    // the transport has set up that call's context.
    const RPC_STATUS status = RpcServerInqCallAttributesW(nullptr, &attributes);
    HANDLE token = nullptr;
    // Succeeds only when the thread carries a token of its own, so the result tells whether the
    // call is impersonating its peer.
    const BOOL impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 1, &token);
    if (impersonating) CloseHandle(token);
    {
      // Serving threads write these while the test thread reads them.
      std::lock_guard lock(mutex);
      ++served;
      last_user = ThreadUser();
    }
    return Reply(status == RPC_S_OK ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(attributes.ClientPID)) : 0,
                 impersonating ? 1 : 0);
  }

  std::shared_ptr<TransportConnection> Connect() {
    return TransportConnection::Connect(path, [](TransportConnection&, const TransportMessage& call) {
      // Answers calls that the server makes back to the client; ten times the slot lets a test see
      // that its own slot number arrived.
      return Reply(call.slot * 10);
    });
  }

  void WaitClosed(int count) {
    std::unique_lock lock(mutex);
    // closed counts every connection ended since the test began, so a test that closes a second
    // one waits for 2, not for 1 again.
    changed.wait(lock, [&] { return closed >= count; });
  }

  fs::path folder;
  std::string path;
  std::mutex mutex;
  std::condition_variable changed;
  int closed = 0;
  int served = 0;
  std::string last_user;
  // Declared last, so it is built after the mutex, the condition variable and the counters that
  // its callbacks use, and destroyed before them.
  TransportServer server{[this](const std::shared_ptr<TransportConnection>&) {
                           return [this](TransportConnection& c, const TransportMessage& call) { return Serve(c, call); };
                         },
                         [this](TransportConnection&) {
                           std::lock_guard lock(mutex);
                           ++closed;
                           changed.notify_all();
                         }};
};

TEST_F(SocketTransportTest, CallsRunInThePeersContextOnAnOwnerOnlySocket) {
  // Differs from the 0777 the constructor set, so the check below would notice if Listen changed
  // the folder's mode.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  ASSERT_TRUE(server.Listen(path)) << GetLastError();
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the folder is its maker's";
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = Connect();
  ASSERT_NE(client, nullptr);
  // Both ends live in this process, so each sees the test's own pid as its peer.
  EXPECT_EQ(client->peer_pid(), static_cast<DWORD>(::getpid()));
  TransportMessage call;
  call.object = 5;
  call.interface = 0x1234;
  call.slot = 1;
  TransportMessage reply;
  ASSERT_TRUE(client->Call(call, &reply));
  EXPECT_EQ(reply.status, 0u);
  TransportReader r(reply.payload);
  // The pid the socket names, and the peer's token on the serving thread.
  EXPECT_EQ(r.U32(), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(r.U32(), 1u);
}

TEST_F(SocketTransportTest, ACallMayCallBackOverItsConnection) {
  ASSERT_TRUE(server.Listen(path));
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  TransportMessage call;
  call.slot = 2;
  TransportMessage reply;
  // The client is still waiting here when the server's call arrives, so the connection has to
  // serve a call in the middle of one of its own.
  ASSERT_TRUE(client->Call(call, &reply));
  TransportReader r(reply.payload);
  EXPECT_EQ(r.U32(), 71u);  // the client's 70, plus one
}

TEST_F(SocketTransportTest, APeerWithoutATokenIsNotServed) {
  ASSERT_TRUE(server.Listen(path));
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  // With the peer's process not to be opened, the call is still answered: the error travels back
  // as the reply's status and the handler does not run.
  ScopedCallFailure failure("OpenProcess", 87);
  TransportMessage call;
  call.slot = 1;
  TransportMessage reply;
  ASSERT_TRUE(client->Call(call, &reply));
  EXPECT_EQ(reply.status, 87u);
  EXPECT_TRUE(reply.payload.empty());
  std::lock_guard lock(mutex);
  EXPECT_EQ(served, 0);
}

TEST_F(SocketTransportTest, AClosedConnectionIsReportedAndRefusesCalls) {
  ASSERT_TRUE(server.Listen(path));
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  TransportMessage call;
  TransportMessage reply;
  // A completed call proves the server has taken the connection, so the count below cannot be read
  // too early.
  ASSERT_TRUE(client->Call(call, &reply));
  EXPECT_EQ(server.ConnectionCount(), 1u);
  client->Close();
  WaitClosed(1);
  EXPECT_TRUE(client->closed());
  EXPECT_FALSE(client->Call(call, &reply));
  EXPECT_EQ(reply.status, kTransportDisconnected);

  // The server going ends its clients' connections too.
  auto second = Connect();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->Call(call, &reply));
  server.Stop();
  // 2 in all: the first client's connection and this one.
  WaitClosed(2);
  EXPECT_FALSE(second->Call(call, &reply));
  EXPECT_EQ(reply.status, kTransportDisconnected);
  EXPECT_FALSE(fs::exists(path));
}

// A peer that speaks the frames by hand.
int RawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is left out of the copy, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> CallFrame(uint32_t call_id, uint32_t slot) {
  // A frame is a 4-byte little-endian length that does not count itself, then a 25-byte header.
  // Within the header the kind is at 0, the call id at 1 and the slot at 17. What is not set here
  // stays zero, and there is no payload.
  std::vector<uint8_t> frame(4 + 25, 0);
  frame[0] = 25;
  frame[4] = 1;  // a call
  std::memcpy(&frame[5], &call_id, 4);
  std::memcpy(&frame[4 + 17], &slot, 4);
  return frame;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test process. A partial send counts as failure.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The next reply's call id and status; false when the connection ended.
bool ReadReply(int fd, uint32_t* call_id, uint32_t* status) {
  uint8_t length_bytes[4];
  // A stream may hand over a frame in parts; MSG_WAITALL waits for all the bytes, and a shorter
  // count means the connection ended.
  if (::recv(fd, length_bytes, 4, MSG_WAITALL) != 4) return false;
  uint32_t length = 0;
  std::memcpy(&length, length_bytes, 4);
  std::vector<uint8_t> frame(length);
  if (::recv(fd, frame.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return false;
  // Offsets count from behind the length: the call id at 1, the status at 21. A reply is therefore
  // expected to have at least its 25-byte header.
  std::memcpy(call_id, &frame[1], 4);
  std::memcpy(status, &frame[21], 4);
  return true;
}

bool Ended(int fd) {
  uint8_t byte = 0;
  // Blocks until something happens on the socket. Zero means the peer closed in order; a byte
  // received or an error both give false.
  return ::recv(fd, &byte, 1, 0) == 0;
}

// A server with small limits whose calls wait for the test to let them go,
// and whose trace the test reads.
class LimitedServer {
 public:
  explicit LimitedServer(TransportLimits limits)
      : server([this](const std::shared_ptr<TransportConnection>&) {
                 return [this](TransportConnection&, const TransportMessage& call) { return Serve(call); };
               },
               [this](TransportConnection&) {
                 std::lock_guard lock(mutex);
                 ++closed;
                 changed.notify_all();
               },
               limits, [this](uint32_t level, const std::string& line) {
                 std::lock_guard lock(mutex);
                 // Each entry is the level, a space and the line, so a search for part of the text
                 // matches whatever the level.
                 trace.push_back(std::to_string(level) + " " + line);
                 changed.notify_all();
               }) {}

  TransportMessage Serve(const TransportMessage& call) {
    std::unique_lock lock(mutex);
    ++running;
    most_running = std::max(most_running, running);
    changed.notify_all();
    // Calls to slot 9 stay here until Open; other slots pass at once. Waiting releases the mutex,
    // so further serving threads can enter and be counted in running, which is what makes
    // most_running show the real overlap.
    changed.wait(lock, [&] { return open || call.slot != 9; });
    --running;
    ++served;
    return Reply(call.slot);
  }

  void Open() {
    std::lock_guard lock(mutex);
    // Never set back, so slot 9 calls that arrive later pass as well.
    open = true;
    changed.notify_all();
  }

  // Waits until a trace line has `text`, `count` times.
  void AwaitTrace(const std::string& text, size_t count = 1) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return Traced(text) >= count; });
  }
  // The caller must hold the mutex, as serving threads append to the trace. It counts lines that
  // contain the text, not occurrences.
  size_t Traced(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : trace) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void AwaitRunning(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running >= count; });
  }
  void AwaitClosed(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closed >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> trace;
  bool open = false;
  int running = 0;
  int most_running = 0;
  int served = 0;
  int closed = 0;
  // Last, so that its threads start after the members above exist and are done before those are
  // destroyed.
  TransportServer server;
};

TEST_F(SocketTransportTest, AnOversizedFrameEndsTheConnection) {
  LimitedServer limited({});
  ASSERT_TRUE(limited.server.Listen(path));
  const int fd = RawConnect(path);
  ASSERT_GE(fd, 0);
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The announced length alone is enough to end the connection; no byte of the frame itself is
  // sent.
  ASSERT_EQ(::send(fd, huge, 4, MSG_NOSIGNAL), 4);
  limited.AwaitClosed(1);
  EXPECT_TRUE(Ended(fd));
  ::close(fd);
  std::lock_guard lock(limited.mutex);
  EXPECT_EQ(limited.Traced("ended: a frame of 4294967295 bytes announced"), 1u);
}

// Every connection shares the same few serving threads, and one that has as
// many calls in flight as it may is not read until one ends: its further
// calls wait in the socket, not in the service.
TEST_F(SocketTransportTest, CallsShareAFixedPoolAndAConnectionAtItsCapIsNotRead) {
  TransportLimits limits;
  // Fewer threads than calls allowed in flight: each connection can have 3 of its 20 calls taken
  // in, 6 together, of which 2 run and 4 wait for a thread.
  limits.serving_threads = 2;
  limits.calls_in_flight = 3;
  LimitedServer limited(limits);
  ASSERT_TRUE(limited.server.Listen(path));
  const int first = RawConnect(path);
  const int second = RawConnect(path);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  std::vector<uint8_t> pipelined;
  for (uint32_t id = 1; id <= 20; ++id) {
    const std::vector<uint8_t> frame = CallFrame(id, 9);
    pipelined.insert(pipelined.end(), frame.begin(), frame.end());
  }
  // 20 frames of 29 bytes are 580 bytes, which the socket buffer takes even while the server is
  // not reading.
  ASSERT_TRUE(SendAll(first, pipelined));
  ASSERT_TRUE(SendAll(second, pipelined));
  limited.AwaitRunning(2);
  // Two trace lines, one from each connection reaching its cap. Once both are there, the checks
  // below see a settled state.
  limited.AwaitTrace("not read: 3 of its calls in flight", 2);
  {
    std::lock_guard lock(limited.mutex);
    EXPECT_EQ(limited.most_running, 2) << "the pool's threads, whichever connection calls";
    EXPECT_EQ(limited.served, 0);
  }
  limited.Open();
  for (const int fd : {first, second}) {
    for (uint32_t n = 1; n <= 20; ++n) {
      uint32_t call_id = 0;
      // Starts as a failure so that a status left unwritten would be noticed. The call ids are not
      // compared, since two threads may finish one connection's calls out of order.
      uint32_t status = 1;
      ASSERT_TRUE(ReadReply(fd, &call_id, &status)) << n;
      EXPECT_EQ(status, 0u);
    }
    ::close(fd);
  }
  limited.AwaitClosed(2);
  std::lock_guard lock(limited.mutex);
  // Both connections' 20 calls, so those left waiting in the sockets were read once there was
  // room.
  EXPECT_EQ(limited.served, 40);
  EXPECT_EQ(limited.most_running, 2);
}

TEST_F(SocketTransportTest, OneConnectionMoreThanTheCapIsRefusedWithATrace) {
  TransportLimits limits;
  limits.connections = 2;
  LimitedServer limited(limits);
  ASSERT_TRUE(limited.server.Listen(path));
  auto a = Connect();
  auto b = Connect();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  TransportMessage call;
  TransportMessage reply;
  // The two calls make sure that both connections are counted before the third one tries.
  ASSERT_TRUE(a->Call(call, &reply));
  ASSERT_TRUE(b->Call(call, &reply));
  const int third = RawConnect(path);
  // Connecting succeeds because the system completes it before the server looks at it; the refusal
  // shows as the end of the stream right after.
  ASSERT_GE(third, 0);
  EXPECT_TRUE(Ended(third));
  ::close(third);
  limited.AwaitTrace("refused: 2 connections already, the most served");
  EXPECT_EQ(limited.server.ConnectionCount(), 2u);

  a->Close();
  // The place is free only when the server has seen the close; connecting sooner could meet the
  // cap again.
  limited.AwaitClosed(1);
  auto again = Connect();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Call(call, &reply)) << "room again once one has gone";
}

// Out of threads, the call or the connection is refused; the process and
// the server go on.
TEST_F(SocketTransportTest, AThreadThatCannotBeMadeRefusesOnlyWhatNeededIt) {
  LimitedServer limited({});
  ASSERT_TRUE(limited.server.Listen(path));
  {
    // The client's reader and the server's for it are made; the first
    // serving thread is not.
    InjectCallFailureAfter("CreateThread", 8, 2, kFailEveryCall);
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    TransportMessage call;
    call.slot = 1;
    TransportMessage reply;
    // Call returns true because a reply did come. That the call was not served is told by the
    // reply's status alone.
    ASSERT_TRUE(client->Call(call, &reply));
    EXPECT_EQ(reply.status, kTransportOutOfResources);
    limited.AwaitTrace("cannot make a serving thread (0 running): error 8");
    limited.AwaitTrace("call of pid " + std::to_string(::getpid()) + " (interface 0, slot 1) not served");
    // Replaces the standing failure with none, and the same connection then serves the call: the
    // refusal cost it nothing.
    InjectCallFailure("CreateThread", 0, 0);
    ASSERT_TRUE(client->Call(call, &reply));
    EXPECT_EQ(reply.status, 0u);
    TransportReader r(reply.payload);
    EXPECT_EQ(r.U32(), 1u);
  }
  // The client went out of scope above, which ends its connection. Waiting for that keeps the
  // count at 2 below for the refused one.
  limited.AwaitClosed(1);

  // The accept loop: the connection whose reader cannot be made is closed.
  InjectCallFailure("CreateThread", 8, 1);
  // A raw socket needs no reader thread on the client's side, which would otherwise use up the one
  // injected failure before the server got to it.
  const int refused = RawConnect(path);
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(Ended(refused));
  ::close(refused);
  limited.AwaitTrace("refused: cannot make its reader: error 8");
  limited.AwaitClosed(2);
  auto next = Connect();
  ASSERT_NE(next, nullptr);
  TransportMessage call;
  TransportMessage reply;
  EXPECT_TRUE(next->Call(call, &reply));
  EXPECT_EQ(reply.status, 0u);
}

// A frame begun and not finished ends its connection once the time-out has
// passed on the clock; a connection that only waits is left alone, and a
// length announced costs nothing until its bytes come.
TEST_F(SocketTransportTest, AFrameBegunAndNotFinishedEndsItsConnectionInTime) {
  ManualClock clock;
  // In place before the server exists, so that its time-outs are measured on the manual clock from
  // the start.
  ScopedClockOverride override(clock);
  TransportLimits limits;
  limits.frame_timeout_ms = 5000;
  LimitedServer limited(limits);
  ASSERT_TRUE(limited.server.Listen(path));
  const int idle = RawConnect(path);
  const int stalled = RawConnect(path);
  ASSERT_GE(idle, 0);
  ASSERT_GE(stalled, 0);
  // 16 MiB announced, ten bytes sent.
  std::vector<uint8_t> start = {0x00, 0x00, 0x00, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(SendAll(stalled, start));
  // The clock may move only after the server's timed wait has begun. Advanced earlier, the 4999 ms
  // would pass before the frame's deadline was set.
  clock.AwaitPendingWaits(1);
  clock.Advance(4999);
  clock.AwaitPendingWaits(1);
  {
    std::lock_guard lock(limited.mutex);
    EXPECT_EQ(limited.closed, 0) << "not yet";
  }
  // 4999 + 1 reaches the limit of 5000 exactly, and that is enough to end it.
  clock.Advance(1);
  EXPECT_TRUE(Ended(stalled));
  ::close(stalled);
  limited.AwaitClosed(1);
  limited.AwaitTrace("ended: a frame begun 5000 ms ago is not finished");

  // This connection saw the same 5000 ms go by without a frame begun, and it is still served.
  ASSERT_TRUE(SendAll(idle, CallFrame(7, 1)));
  uint32_t call_id = 0;
  uint32_t status = 1;
  ASSERT_TRUE(ReadReply(idle, &call_id, &status));
  EXPECT_EQ(call_id, 7u);
  EXPECT_EQ(status, 0u);
  ::close(idle);
  limited.AwaitClosed(2);
  limited.server.Stop();
}

// A reply to call `call_id` whose payload is `value`.
std::vector<uint8_t> ReplyFrame(uint32_t call_id, uint32_t value) {
  std::vector<uint8_t> frame = CallFrame(call_id, 0);
  // The length grows to 29 for the 4 payload bytes and still fits the low byte. The payload itself
  // starts at 4 + 25, right behind the header.
  frame[0] = 25 + 4;
  frame[4] = 2;  // a reply
  frame.resize(frame.size() + 4);
  std::memcpy(&frame[4 + 25], &value, 4);
  return frame;
}

// A call to a connected peer that never answers gives up once the call
// time-out has passed on the clock; the connection stays, the reply that
// comes late is dropped, and the next call is answered.
TEST_F(SocketTransportTest, ACallToASilentPeerGivesUpInTimeAndALateReplyIsHarmless) {
  ManualClock clock;
  ScopedClockOverride override(clock);
  TransportLimits limits;
  // Leaves the call time-out as the one limit that can end anything here.
  limits.frame_timeout_ms = INFINITE;
  limits.call_timeout_ms = 5000;
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<TransportConnection> accepted;
  std::vector<std::string> traced;
  TransportServer silent(
      [&](const std::shared_ptr<TransportConnection>& connection) {
        std::lock_guard hold(lock);
        // Keeps the server's end of the connection, because in this test the server side makes the
        // calls and the raw socket plays the silent peer.
        accepted = connection;
        changed.notify_all();
        return [](TransportConnection&, const TransportMessage&) { return Reply(0); };
      },
      nullptr, limits,
      [&](uint32_t level, const std::string& line) {
        std::lock_guard hold(lock);
        traced.push_back(std::to_string(level) + " " + line);
      });
  ASSERT_TRUE(silent.Listen(path));
  const int peer = RawConnect(path);
  ASSERT_GE(peer, 0);
  {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return accepted != nullptr; });
  }
  TransportMessage call;
  call.interface = 0x77;
  call.slot = 4;
  TransportMessage reply;
  std::atomic<bool> done{false};
  // Starts as true so that the false expected after the time-out must come from Call. It and reply
  // are plain variables, read only after the join; done is atomic because it is read while the
  // caller still runs.
  bool answered = true;
  std::thread caller([&] {
    answered = accepted->Call(call, &reply);
    done = true;
  });
  uint32_t call_id = 0;
  uint32_t status = 1;
  // Also yields the call's id, which the late reply further down has to carry.
  ASSERT_TRUE(ReadReply(peer, &call_id, &status));  // the call reached the peer
  clock.AwaitPendingWaits(1);
  clock.Advance(4999);
  clock.AwaitPendingWaits(1);
  EXPECT_FALSE(done.load()) << "not yet";
  clock.Advance(1);
  caller.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(reply.status, kTransportTimedOut);
  EXPECT_TRUE(reply.payload.empty());
  {
    std::lock_guard hold(lock);
    // 0x77 is traced in decimal as 119. The pid is the test's own, since the raw peer is in this
    // process.
    const std::string expected = "500 " + path + ": call to pid " + std::to_string(::getpid()) +
                                 " (interface 119, slot 4) given up: no reply within 5000 ms";
    EXPECT_EQ(std::count(traced.begin(), traced.end(), expected), 1);
  }

  ASSERT_TRUE(SendAll(peer, ReplyFrame(call_id, 9)));  // too late: dropped
  caller = std::thread([&] {
    answered = accepted->Call(call, &reply);
  });
  uint32_t next_id = 0;
  ASSERT_TRUE(ReadReply(peer, &next_id, &status));
  // A new id for the new call is what keeps the late reply from being taken for its answer. The
  // payloads, 9 for the late one and 7 for the right one, would show a mix-up.
  EXPECT_NE(next_id, call_id);
  ASSERT_TRUE(SendAll(peer, ReplyFrame(next_id, 7)));
  caller.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(TransportReader(reply.payload).U32(), 7u);
  EXPECT_FALSE(accepted->closed());
  ::close(peer);
  // Gives up the test's share of the connection before the server is stopped.
  accepted.reset();
  silent.Stop();
}

TEST_F(SocketTransportTest, ListenReplacesAStaleSocketButNothingElse) {
  ASSERT_TRUE(server.Listen(path));
  server.Stop();
  {
    // A socket left behind by a service that died.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Stop removed the socket file, without which bind would fail because the path exists. Closing
    // the descriptor does not remove the new file, so the path is left with nobody listening.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  TransportServer again(nullptr, nullptr);
  EXPECT_TRUE(again.Listen(path));
  again.Stop();

  const std::string file = (folder / "plain").string();
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  TransportServer third(nullptr, nullptr);
  // A plain file in the way is not replaced: Listen fails, and the file must still be there
  // afterwards.
  EXPECT_FALSE(third.Listen(file));
  EXPECT_EQ(GetLastError(), 183u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(TransportConnection::Connect((folder / "none.sock").string(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
}

// A process of the system that the model has never heard of: a child that
// speaks the frames by hand, as `uid` when it may change to it. Its exit
// code is the reply's status, 0 only when the call ran as itself and
// impersonated; 100 and up when the socket failed.
int CallFromChild(const std::string& path, uid_t uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  uint8_t frame[4 + 25] = {25, 0, 0, 0, 1, 1, 0, 0, 0};
  frame[4 + 17] = 1;  // slot 1
  // The test process has other threads, so between fork and _exit the child keeps to system calls
  // and memcpy: a lock held by another thread at the fork would never be released in it. _exit
  // also skips the parent's destructors and exit handlers.
  const pid_t child = ::fork();
  if (child == 0) {
    if (uid != ::geteuid() && ::setuid(uid) != 0) ::_exit(101);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(102);
    if (::write(fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) ::_exit(103);
    uint8_t reply[4 + 25 + 8];
    size_t got = 0;
    // Waits for the 29 bytes of length and header first, because a refused call's reply has no
    // payload and waiting for all 37 would hang. A read may already bring part of the payload, so
    // got carries on into the second loop.
    while (got < sizeof reply - 8) {
      const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) ::_exit(104);
      got += static_cast<size_t>(n);
    }
    uint32_t status = 0;
    std::memcpy(&status, reply + 4 + 21, 4);
    // The mask keeps the code below 128, within what an exit status can carry; 87 passes through
    // unchanged.
    if (status != 0) ::_exit(static_cast<int>(status & 0x7F));
    while (got < sizeof reply) {
      const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) ::_exit(105);
      got += static_cast<size_t>(n);
    }
    uint32_t pid = 0;
    uint32_t impersonating = 0;
    // Behind the 4 + 25 bytes come the two values that the fixture's Serve put into Reply: the pid
    // it saw, then 1 if it was impersonating.
    std::memcpy(&pid, reply + 29, 4);
    std::memcpy(&impersonating, reply + 33, 4);
    ::_exit(pid == static_cast<uint32_t>(::getpid()) && impersonating == 1 ? 0 : 106);
  }
  int status = 0;
  // -1 stands for no exit code at all: the fork failed, or the child was ended by a signal.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SocketTransportTest, APeerOutsideTheModelIsServedAsTheModelsUserOfItsUid) {
  ASSERT_TRUE(server.Listen(path));
  // Reachable by any account, for the peer of an unknown uid.
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  // Listen makes the socket 0600, which would stop another account at connect, before the server
  // could judge its uid.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(CallFromChild(path, ::geteuid()), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(last_user, ProcessUser());
  }
  // The skip returns from the test here, so without root just the first half is checked.
  if (::geteuid() != 0) GTEST_SKIP() << "changing to an unknown uid needs root";
  EXPECT_EQ(CallFromChild(path, 4242424), 87);
  std::lock_guard lock(mutex);
  // Still 1: the call of the unknown uid was answered with 87 without reaching the handler.
  EXPECT_EQ(served, 1);
}

TEST(TransportBytesTest, ReadingPastTheEndGivesZerosAndNotOk) {
  // The bytes carry no field types, so they must be read in the order they were written.
  const std::vector<uint8_t> bytes = TransportWriter().U32(7).Text16(u"ab").Bytes("xyz", 3).U64(9).Take();
  TransportReader r(bytes);
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_EQ(r.Text16(), u"ab");
  EXPECT_EQ(r.Bytes(), (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(r.U64(), 9u);
  EXPECT_TRUE(r.ok());
  // Nothing is left, so the value is 0, and ok() turns false to tell that apart from a 0 that was
  // really written.
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(r.ok());
  // A count larger than what follows reads nothing.
  const std::vector<uint8_t> lying = TransportWriter().U32(1000).U8(1).Take();
  TransportReader l(lying);
  // Bytes starts with its count: 1000 is announced with 1 byte behind it, and the result is empty
  // rather than that one byte.
  EXPECT_TRUE(l.Bytes().empty());
  EXPECT_FALSE(l.ok());
}

}  // namespace
}  // namespace win32
