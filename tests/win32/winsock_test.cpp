#include "win32/network/winsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "doubles/fake_dns_server.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace win32 {
namespace {

// A listening loopback socket of the system, or a port nobody listens on.
struct Loopback {
  explicit Loopback(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    address = a;
    if (listen) {
      ::listen(fd, 4);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~Loopback() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  sockaddr_in address{};
};

class WinsockTest : public ::testing::Test {
 protected:
  WinsockTest() { EXPECT_EQ(WSAStartup(0x0101, &data), 0); }
  ~WinsockTest() override {
    SetStalledConnects(false);
    ClearCallFailures();
    WSACleanup();
  }

  // Connects without blocking and selects once with `seconds`.
  int ConnectAndSelect(const sockaddr_in& to, long seconds, fd_set* write, fd_set* error, SOCKET* out) {
    const SOCKET s = win32::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    unsigned long on = 1;
    EXPECT_EQ(win32::ioctlsocket(s, FIONBIO, &on), 0);
    const int rc = win32::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (rc != 0) {
      EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    FdZero(write);
    FdZero(error);
    FdSet(s, write);
    FdSet(s, error);
    timeval t{seconds, 0};
    *out = s;
    return win32::select(0, nullptr, write, error, &t);
  }

  WSADATA data{};
  ManualClock clock;
  ScopedClockOverride clock_override{clock};
};

TEST_F(WinsockTest, AnOpenPortIsWritableAndAClosedOneOnlyInTheErrorSet) {
  const struct {
    const char* name;
    bool listening;
    bool writable;
    bool failed;
  } cases[] = {{"open port", true, true, false}, {"closed port", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback server(c.listening);
    fd_set write{};
    fd_set error{};
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(ConnectAndSelect(server.address, 1, &write, &error, &s), 1);
    EXPECT_EQ(FdIsSet(s, &write), c.writable);
    EXPECT_EQ(FdIsSet(s, &error), c.failed);
    EXPECT_EQ(win32::closesocket(s), 0);
  }
}

TEST_F(WinsockTest, AStalledConnectionEndsOnlyWithTheClocksTimeOut) {
  Loopback server(true);
  SetStalledConnects(true);
  std::future<int> selected = std::async(std::launch::async, [&] {
    fd_set write{};
    fd_set error{};
    SOCKET s = INVALID_SOCKET;
    const int n = ConnectAndSelect(server.address, 1, &write, &error, &s);
    win32::closesocket(s);
    return n + static_cast<int>(write.fd_count + error.fd_count);
  });
  clock.AwaitPendingWaits(1);
  clock.Advance(1000);
  EXPECT_EQ(selected.get(), 0);
}

TEST_F(WinsockTest, CallsFailOnDemandAndRefuseWhatIsNoIpv4StreamSocket) {
  EXPECT_EQ(win32::socket(AF_INET6, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  for (const char* call : {"socket", "connect", "select", "ioctlsocket"}) {
    SCOPED_TRACE(call);
    ScopedCallFailure failure(call, WSAENOBUFS, 1);
    Loopback server(true);
    const SOCKET s = win32::socket(AF_INET, SOCK_STREAM, 0);
    if (std::string(call) == "socket") {
      EXPECT_EQ(s, INVALID_SOCKET);
      continue;
    }
    unsigned long on = 1;
    const int io = win32::ioctlsocket(s, FIONBIO, &on);
    const int c = win32::connect(s, reinterpret_cast<const sockaddr*>(&server.address), sizeof(server.address));
    fd_set write{};
    fd_set error{};
    FdSet(s, &write);
    FdSet(s, &error);
    timeval t{1, 0};
    const int sel = win32::select(0, nullptr, &write, &error, &t);
    EXPECT_TRUE(io == SOCKET_ERROR || (c == SOCKET_ERROR && WSAGetLastError() == WSAENOBUFS) ||
                sel == SOCKET_ERROR);
    win32::closesocket(s);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(win32::getaddrinfo("127.0.0.1", "80", &hints, &found), 0);
  win32::freeaddrinfo(found);
  ScopedCallFailure failure("getaddrinfo", 0, 1);
  EXPECT_NE(win32::getaddrinfo("127.0.0.1", "80", &hints, &found), 0);
}

// The addresses getaddrinfo gives, as texts; the error otherwise.
std::vector<std::string> Resolved(const char* node, int family, int* error) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  *error = win32::getaddrinfo(node, "80", &hints, &found);
  std::vector<std::string> texts;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof(text));
    texts.push_back(text);
    EXPECT_EQ(a->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_port), 80);
  }
  win32::freeaddrinfo(found);
  return texts;
}

// getaddrinfo gives what the name server answers, as the system's resolver
// would: the addresses in order, or "no such name".
TEST_F(WinsockTest, GetaddrinfoGivesTheNameServersAnswer) {
  oru::test::FakeDnsServer server;
  server.Script("probe.ztr.test", {"127.0.0.1", "127.0.0.2"});
  const oru::test::ScopedNameServers servers(server);
  int error = -1;
  EXPECT_EQ(Resolved("probe.ztr.test", AF_INET, &error), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(Resolved("unknown.ztr.test", AF_INET, &error).empty());
  EXPECT_EQ(error, EAI_NONAME);
  EXPECT_EQ(server.Queries(), (std::vector<std::string>{"probe.ztr.test A", "unknown.ztr.test A"}));
}

// A stop cancels the blocking calls of the threads it ends: a lookup that
// its server never answers fails at once as cancelled, and so does every
// later one of those threads, without asking the server; a select on a
// connection that never completes ends too, with no time passing on the
// clock. Were they to wait for a time-out, this test would not end: the
// server's is an hour and the clock never moves.
TEST_F(WinsockTest, ACancelEndsTheThreadsLookupsAndSelectsAtOnce) {
  oru::test::FakeDnsServer server;
  server.SetSilent(true);
  const oru::test::ScopedNameServers servers(server);
  BlockingCallCancel cancel;
  std::future<int> looked_up = std::async(std::launch::async, [&] {
    const ScopedBlockingCallCancel tied(cancel);
    int error = 0;
    EXPECT_TRUE(Resolved("probe.ztr.test", AF_INET, &error).empty());
    int again = 0;
    EXPECT_TRUE(Resolved("again.ztr.test", AF_INET, &again).empty());
    EXPECT_EQ(again, EAI_CANCELED);
    return error;
  });
  Loopback listener(true);
  SetStalledConnects(true);
  std::future<int> selected = std::async(std::launch::async, [&] {
    const ScopedBlockingCallCancel tied(cancel);
    fd_set write{};
    fd_set error{};
    SOCKET s = INVALID_SOCKET;
    const int n = ConnectAndSelect(listener.address, 10, &write, &error, &s);
    const int code = WSAGetLastError();
    win32::closesocket(s);
    return n == SOCKET_ERROR ? code : 0;
  });
  server.AwaitQueries(1);
  clock.AwaitPendingWaits(1);
  EXPECT_FALSE(cancel.IsCancelled());
  cancel.Cancel();
  EXPECT_TRUE(cancel.IsCancelled());
  EXPECT_EQ(looked_up.get(), EAI_CANCELED);
  EXPECT_EQ(selected.get(), WSAEINTR);
  EXPECT_EQ(server.Queries(), (std::vector<std::string>{"probe.ztr.test A"}));

  // Threads not tied to it are not cancelled.
  server.SetSilent(false);
  server.Script("probe.ztr.test", {"127.0.0.9"});
  int error = -1;
  EXPECT_EQ(Resolved("probe.ztr.test", AF_INET, &error), (std::vector<std::string>{"127.0.0.9"}));
}

}  // namespace
}  // namespace win32
