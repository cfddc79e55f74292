// The bytes a user-interface process sends over ui.sock: the transport's
// frame reader, the channel's argument decoding and, behind it, the real
// facade and its blobs (structures made by the root from the caller's
// bytes). Each input is one connection: a facade (object 1) and a message
// receiver (object 2) are made first, then the input follows as it is.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/public/remote_client_factory.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/process_monitor_double.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "ui_bridge/remote_client_factory.h"
#include "win32/network/socket_transport.h"

namespace {

namespace fs = std::filesystem;
using services::belvok_facade::IBelvokMessageReceiverFactory;
using services::belvok_facade::IBelvokTmCmdLineFacadeFactory;

// Builds call frames with the least significant byte first and plays them, followed by the fuzz
// input, against a server listening in the same process. World holds the server, the factory
// behind it and a fixed prefix of two calls. A run sends the prefix and the raw input over a new
// Unix socket connection, drains the replies and waits until the server has let the connection go.
// It aborts if the server still counts objects then, so runs on one World must not overlap.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A call frame as the client side writes it.
void CallFrame(std::vector<uint8_t>& out, uint32_t call_id, uint64_t object, uint32_t interface, uint32_t slot,
               const std::vector<uint8_t>& payload) {
  // The length leaves out its own four bytes: 1 + 4 + 8 + 4 + 4 + 4 = 25 for the fields below,
  // then the payload. A payload of 5 bytes gives a length of 30 and 34 bytes on the wire.
  Put32(out, static_cast<uint32_t>(25 + payload.size()));
  out.push_back(1);
  Put32(out, call_id);
  Put64(out, object);
  Put32(out, interface);
  Put32(out, slot);
  Put32(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
}

struct World {
  World() {
    folder = fs::temp_directory_path() / ("ztr-fuzz-ui-sock-" + std::to_string(::getpid()));
    // Process ids come round again, so a folder of the same name may be left from an earlier
    // process.
    fs::remove_all(folder);
    fs::create_directories(folder);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(IProcessMonitor::iid, &monitor);
    self = static_cast<uint32_t>(::getpid());
    monitor.Add({.pid = self, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\""});
    ui_bridge::RemoteClientFactory* made = nullptr;
    if (oru::CreateLocatorObject(&locator, &made,
                                 ui_bridge::ClientsCrashManager::Restarter(
                                     [](oru::ITracer*, const ui_bridge::ClientRestartInfo&) {}),
                                 ui_bridge::ClientsCrashManager::UiModuleCheck(
                                     [](const std::u16string&) { return true; })) != 0) {
      std::abort();
    }
    factory = oru::objptr_t<ui_bridge::RemoteClientFactory>(made);
    server.SetFactory(static_cast<services::belvok_facade::IBelvokTmUiFacadeFactory*>(factory.get()));
    path = (folder / "ui.sock").string();
    // Listening comes after SetFactory, so no connection can arrive while the server has no
    // factory.
    if (!server.Listen(path)) std::abort();
    std::vector<uint8_t> facade_args;
    Put32(facade_args, self);
    facade_args.push_back(1);
    CallFrame(prefix, 0x7FFF0001, 0, IBelvokTmCmdLineFacadeFactory::iid, 3, facade_args);
    CallFrame(prefix, 0x7FFF0002, 0, IBelvokMessageReceiverFactory::iid, 3, {});
  }

  // The server stops before its factory is taken away, and the factory pointer is dropped while
  // the locator, monitor and bridge it was set up with still exist; members are destroyed only
  // after this body.
  ~World() {
    server.Stop();
    server.SetFactory(nullptr);
    factory = nullptr;
    fs::remove_all(folder);
  }

  fs::path folder;
  std::string path;
  uint32_t self = 0;
  std::vector<uint8_t> prefix;
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer{0};
  oru::test::FakeServiceLocator locator;
  ui_bridge::test::ProcessMonitorDouble monitor;
  // This initialiser reads loaded, so loaded has to stay declared above it. It also runs before
  // the constructor's body, which hands out bridge.get().
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<ui_bridge::RemoteClientFactory> factory;
  oru_host::RemoteClientsServer server{nullptr, [](uint32_t, const std::string&) {}};
};

// Writes everything, reading (and dropping) the replies meanwhile so that
// neither side blocks on a full socket, then reads until the service ends
// the connection.
void Converse(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  bool write_open = true;
  uint8_t sink[4096];
  for (;;) {
    // POLLOUT is asked for only while there is something to send; a socket that stays writable
    // would otherwise wake poll at once each time and keep the loop spinning.
    pollfd p{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (write_open && (p.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
      // When the peer has closed early, the rest counts as sent. The loop then shuts the writing
      // side and goes on reading to the end instead of retrying a send that cannot succeed.
      if (n < 0 && errno != EAGAIN && errno != EINTR) sent = bytes.size();
      if (sent == bytes.size()) {
        ::shutdown(fd, SHUT_WR);
        write_open = false;
      }
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }
}

}  // namespace

ZTR_FUZZ_TARGET(ui_sock_frames) {
  const ztr_fuzz::WorldFor<World> kept;
  World& world = *kept;
  std::vector<uint8_t> bytes = world.prefix;
  bytes.insert(bytes.end(), data, data + size);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, world.path.c_str(), world.path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  Converse(fd, bytes);
  ::close(fd);
  // The connection's objects go with it; none may stay behind.
  while (world.server.ConnectionCount() != 0) ::usleep(50);
  // Checked only once no connection is left, since objects of a connection still being torn down
  // would be counted too.
  if (world.server.ObjectCount() != 0) std::abort();
  world.tracer.ClearRecords();
  world.locator.ForgetRequests();
  return 0;
}
