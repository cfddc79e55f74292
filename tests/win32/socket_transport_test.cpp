#include "win32/socket_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "doubles/identity_fixture.h"
#include "win32/call_faults.h"
#include "win32/rpc_context.h"
#include "win32/token.h"

namespace win32 {
namespace {

namespace fs = std::filesystem;

TransportMessage Reply(uint32_t a, uint32_t b = 0) {
  TransportMessage reply;
  reply.payload = TransportWriter().U32(a).U32(b).Take();
  return reply;
}

class SocketTransportTest : public test::IdentityFixture {
 protected:
  SocketTransportTest() {
    folder = fs::temp_directory_path() / ("ztr-transport-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    path = (folder / "ui.sock").string();
  }
  ~SocketTransportTest() override {
    server.Stop();
    fs::remove_all(folder);
  }

  // The server's answer to a call: what the serving thread sees of its call.
  TransportMessage Serve(TransportConnection& connection, const TransportMessage& call) {
    if (call.slot == 2) {
      // Calls back over the same connection before it answers.
      TransportMessage back;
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
    const RPC_STATUS status = RpcServerInqCallAttributesW(nullptr, &attributes);
    HANDLE token = nullptr;
    const BOOL impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 1, &token);
    if (impersonating) CloseHandle(token);
    {
      std::lock_guard lock(mutex);
      ++served;
      last_user = ThreadUser();
    }
    return Reply(status == RPC_S_OK ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(attributes.ClientPID)) : 0,
                 impersonating ? 1 : 0);
  }

  std::shared_ptr<TransportConnection> Connect() {
    return TransportConnection::Connect(path, [](TransportConnection&, const TransportMessage& call) {
      return Reply(call.slot * 10);
    });
  }

  void WaitClosed(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closed >= count; });
  }

  fs::path folder;
  std::string path;
  std::mutex mutex;
  std::condition_variable changed;
  int closed = 0;
  int served = 0;
  std::string last_user;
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
  ASSERT_TRUE(server.Listen(path)) << GetLastError();
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = Connect();
  ASSERT_NE(client, nullptr);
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
  ASSERT_TRUE(client->Call(call, &reply));
  TransportReader r(reply.payload);
  EXPECT_EQ(r.U32(), 71u);  // the client's 70, plus one
}

TEST_F(SocketTransportTest, APeerWithoutATokenIsNotServed) {
  ASSERT_TRUE(server.Listen(path));
  auto client = Connect();
  ASSERT_NE(client, nullptr);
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
  WaitClosed(2);
  EXPECT_FALSE(second->Call(call, &reply));
  EXPECT_EQ(reply.status, kTransportDisconnected);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SocketTransportTest, AnOversizedFrameEndsTheConnection) {
  ASSERT_TRUE(server.Listen(path));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(::send(fd, huge, 4, MSG_NOSIGNAL), 4);
  WaitClosed(1);
  uint8_t byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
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
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  TransportServer again(nullptr, nullptr);
  EXPECT_TRUE(again.Listen(path));
  again.Stop();

  const std::string file = (folder / "plain").string();
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  TransportServer third(nullptr, nullptr);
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
  const pid_t child = ::fork();
  if (child == 0) {
    if (uid != ::geteuid() && ::setuid(uid) != 0) ::_exit(101);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(102);
    if (::write(fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) ::_exit(103);
    uint8_t reply[4 + 25 + 8];
    size_t got = 0;
    while (got < sizeof reply - 8) {
      const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) ::_exit(104);
      got += static_cast<size_t>(n);
    }
    uint32_t status = 0;
    std::memcpy(&status, reply + 4 + 21, 4);
    if (status != 0) ::_exit(static_cast<int>(status & 0x7F));
    while (got < sizeof reply) {
      const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) ::_exit(105);
      got += static_cast<size_t>(n);
    }
    uint32_t pid = 0;
    uint32_t impersonating = 0;
    std::memcpy(&pid, reply + 29, 4);
    std::memcpy(&impersonating, reply + 33, 4);
    ::_exit(pid == static_cast<uint32_t>(::getpid()) && impersonating == 1 ? 0 : 106);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SocketTransportTest, APeerOutsideTheModelIsServedAsTheModelsUserOfItsUid) {
  ASSERT_TRUE(server.Listen(path));
  // Reachable by any account, for the peer of an unknown uid.
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(CallFromChild(path, ::geteuid()), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(last_user, ProcessUser());
  }
  if (::geteuid() != 0) GTEST_SKIP() << "changing to an unknown uid needs root";
  EXPECT_EQ(CallFromChild(path, 4242424), 87);
  std::lock_guard lock(mutex);
  EXPECT_EQ(served, 1);
}

TEST(TransportBytesTest, ReadingPastTheEndGivesZerosAndNotOk) {
  const std::vector<uint8_t> bytes = TransportWriter().U32(7).Text16(u"ab").Bytes("xyz", 3).U64(9).Take();
  TransportReader r(bytes);
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_EQ(r.Text16(), u"ab");
  EXPECT_EQ(r.Bytes(), (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(r.U64(), 9u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(r.ok());
  // A count larger than what follows reads nothing.
  const std::vector<uint8_t> lying = TransportWriter().U32(1000).U8(1).Take();
  TransportReader l(lying);
  EXPECT_TRUE(l.Bytes().empty());
  EXPECT_FALSE(l.ok());
}

}  // namespace
}  // namespace win32
