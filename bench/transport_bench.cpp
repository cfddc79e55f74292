// Calls over ui.sock as a user interface makes them, one after another on
// one connection: the client's frame, the service's reader, a serving thread
// of the pool, the peer's context and impersonation, the channel's dispatch
// (a root call the channel answers itself) and the reply read back. Its
// floor is a bare Unix-socket server that echoes the same frames on one
// thread: what a call cannot get below on this machine.
//
// Both run 100 000 calls after a warm-up; besides the time, the counter
// kept_bytes_per_call is what the heap holds more after the calls than
// before them, over their number: what a service polled without end would
// grow by.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "doubles/temp_folder.h"
#include "oru_host/ui_transport/remote_clients_channel.h"

namespace {

constexpr int kWarmUp = 1000;

// The smoke run (the bench_smoke test, under the sanitizers) makes a few
// calls only; a measured run makes 100 000.
int64_t Calls() { return std::getenv("ZTR_BENCH_SMOKE") != nullptr ? 100 : 100'000; }

size_t HeapInUse() { return mallinfo2().uordblks; }

void ReportKept(benchmark::State& state, size_t before) {
  const size_t after = HeapInUse();
  state.counters["kept_bytes_per_call"] =
      static_cast<double>(after > before ? after - before : 0) / static_cast<double>(state.iterations());
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UiSockCall(benchmark::State& state) {
  oru::test::TempFolder folder;
  oru_host::RemoteClientsServer server(nullptr, [](uint32_t, const std::string&) {});
  const std::string path = folder.File("ui.sock");
  if (!server.Listen(path)) {
    state.SkipWithError("cannot listen");
    return;
  }
  auto client = oru_host::RemoteClientsConnection::Connect(path);
  if (!client) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (int i = 0; i < kWarmUp; ++i) client->CallRoot(oru_host::kShellServiceIid, 1);
  if (client->CallRoot(oru_host::kShellServiceIid, 1) != oru_host::kRemoteAccessDenied) {
    state.SkipWithError("not the channel's answer");
    return;
  }
  const size_t before = HeapInUse();
  for (auto _ : state) benchmark::DoNotOptimize(client->CallRoot(oru_host::kShellServiceIid, 1));
  ReportKept(state, before);
  client->Close();
  server.Stop();
}
BENCHMARK(BM_UiSockCall)->Iterations(Calls())->UseRealTime();

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// The same frame as the call above: a length, then kind, call id, object,
// interface, slot and status.
std::vector<uint8_t> CallFrame() {
  std::vector<uint8_t> frame(4 + 25, 0);
  frame[0] = 25;
  frame[4] = 1;
  const uint32_t interface = oru_host::kShellServiceIid;
  std::memcpy(&frame[4 + 13], &interface, 4);
  frame[4 + 17] = 1;
  return frame;
}

void BM_BareSocketEcho(benchmark::State& state) {
  oru::test::TempFolder folder;
  const std::string path = folder.File("echo.sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    state.SkipWithError("cannot listen");
    ::close(listener);
    return;
  }
  std::thread echo([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t frame[64];
    for (;;) {
      if (!ReadAll(fd, frame, 4)) break;
      uint32_t length = 0;
      std::memcpy(&length, frame, 4);
      if (length > sizeof frame - 4 || !ReadAll(fd, frame + 4, length) || !WriteAll(fd, frame, 4 + length)) break;
    }
    ::close(fd);
  });
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::vector<uint8_t> call = CallFrame();
  std::vector<uint8_t> reply(call.size());
  const auto once = [&] {
    return WriteAll(client, call.data(), call.size()) && ReadAll(client, reply.data(), reply.size());
  };
  bool ok = connected;
  for (int i = 0; ok && i < kWarmUp; ++i) ok = once();
  if (!ok) state.SkipWithError("the echo failed");
  const size_t before = HeapInUse();
  for (auto _ : state) {
    if (ok && !once()) {
      ok = false;
      state.SkipWithError("the echo failed");
    }
  }
  if (ok) ReportKept(state, before);
  ::close(client);
  ::shutdown(listener, SHUT_RDWR);
  echo.join();
  ::close(listener);
}
BENCHMARK(BM_BareSocketEcho)->Iterations(Calls())->UseRealTime();

}  // namespace
