// The registration of user-interface locators as a root of the socket
// channel: what the service asks of a registered locator goes back over the
// user interface's connection, and a connection that closes takes back what
// it registered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "device_modes/public/shutdown_blocker.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {
namespace {

namespace fs = std::filesystem;

// Codes such as 0x80004005 are unsigned literals too large for a signed 32-bit result; the cast
// lets them stand in braces and be compared with results.
constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

// The service's registry: one locator per session.
class RegistryDouble final : public oru::UncountedObjectImpl<IUiServiceLocatorRegistration, IUiServiceLocator> {
 public:
  // A second registration for a session replaces the first, whose reference is dropped by the
  // assignment. The log keeps both, so a test can see the takeover as two equal entries.
  oru::result_t RegisterServiceLocator(GuiId session, oru::IServiceLocator* locator) override {
    std::lock_guard lock(mutex);
    calls.push_back("Register " + GuiIdToString(session));
    // share takes a reference of its own, because the caller keeps the one it passed in.
    locators[session] = oru::objptr_t<oru::IServiceLocator>::share(locator);
    return 0;
  }
  // The call is logged before the lookup, so an attempt for a session that holds nothing still
  // shows in Calls, although it is answered with eNotFound.
  oru::result_t UnregisterServiceLocator(GuiId session) override {
    std::lock_guard lock(mutex);
    calls.push_back("Unregister " + GuiIdToString(session));
    return locators.erase(session) == 1 ? oru::sOk : oru::eNotFound;
  }
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>*) override { return oru::eNotImplemented; }
  oru::result_t GetServiceLocator(GuiId session, oru::IServiceLocator** out) override {
    std::lock_guard lock(mutex);
    const auto found = locators.find(session);
    if (found == locators.end()) return oru::eNotFound;
    *out = oru::objptr_t<oru::IServiceLocator>(found->second).detach();
    return oru::sOk;
  }
  oru::result_t GetActiveInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetSessionInterface(GuiId, oru::iid_t, oru::clsid_t, void**) override { return oru::eNotImplemented; }
  oru::result_t GetAllInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }

  // Gives a bare pointer without a reference. It is good only while the registry still holds a
  // locator for that session, so tests must not use it after that session is unregistered.
  oru::IServiceLocator* Kept(GuiId session) {
    std::lock_guard lock(mutex);
    const auto found = locators.find(session);
    return found == locators.end() ? nullptr : found->second.get();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<GuiId, oru::objptr_t<oru::IServiceLocator>> locators;

 protected:
  void DeleteThis() override {}
};

// A user interface's locator: offers its shutdown block when told to,
// answers as told, records what it was asked.
class UiLocatorDouble final : public oru::UncountedObjectImpl<oru::IServiceLocator, IUiShutdownBlock> {
 public:
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t, void** out) override {
    // Noted before the answer is chosen, so a refused request is on record as well.
    Note("GetInterface");
    if (!offers) {
      *out = nullptr;
      return oru::eNoInterface;
    }
    return QueryInterface(iid, out);
  }
  oru::result_t BlockShutdown(ShutdownBlockReason reason) override {
    Note("BlockShutdown " + std::to_string(static_cast<uint32_t>(reason)));
    return answer;
  }
  oru::result_t UnblockShutdown() override {
    Note("UnblockShutdown");
    return answer;
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex);
    // Takes the list and leaves it empty, so each check sees just what was asked since the one
    // before.
    return std::exchange(asked, {});
  }

  // Set by the test, read on the connection's threads.
  std::atomic<bool> offers{true};
  std::atomic<oru::result_t> answer{0};

 protected:
  void DeleteThis() override {}

 private:
  void Note(std::string text) {
    std::lock_guard lock(mutex);
    asked.push_back(std::move(text));
  }
  std::mutex mutex;
  std::vector<std::string> asked;
};

class UiLocatorChannelTest : public win32::test::IdentityFixture {
 protected:
  UiLocatorChannelTest() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array,
    // and m_folder is copied from it afterwards.
    char folder[] = "/tmp/ztr-uic-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    // RegistryDouble implements two interfaces, so the cast picks the one that belongs to this
    // iid. The server is not given the locator here, which lets a test see what happens without
    // one.
    locator.Provide(IUiServiceLocatorRegistration::iid, static_cast<IUiServiceLocatorRegistration*>(&registry));
    EXPECT_TRUE(server.Listen(Socket()));
  }
  ~UiLocatorChannelTest() override {
    server.Stop();
    // Cleared without the mutex, once the server has stopped, so that no locator reached over a
    // connection is still held when the members are destroyed.
    registry.locators.clear();
    std::error_code ignored;
    // The overload with an error code does not throw, which matters inside a destructor.
    fs::remove_all(m_folder, ignored);
  }
  std::string Socket() const { return m_folder + "/ui.sock"; }
  // Closes it; returns once the service has let it go.
  void CloseAndWait(RemoteClientsConnection& connection) {
    // Counted before the close, because afterwards the number may already have dropped and the
    // loop would wait for a second drop. With two connections open, before is 2 and the loop ends
    // at 1. No other connection may be opened in the meantime.
    const size_t before = server.ConnectionCount();
    connection.Close();
    while (server.ConnectionCount() >= before) std::this_thread::yield();
  }

  oru::test::FakeServiceLocator locator;
  RegistryDouble registry;
  UiLocatorDouble ui;
  // Declared after locator, registry and ui, so it is destroyed before the objects its connections
  // use.
  RemoteClientsServer server;

 private:
  std::string m_folder;
};

TEST_F(UiLocatorChannelTest, TheLocatorsShutdownBlockIsCalledBackOverTheUserInterfacesConnection) {
  const auto connection = RemoteClientsConnection::Connect(Socket());
  ASSERT_NE(connection, nullptr);
  // The refusal comes from the channel itself: the calls checked at the end hold one "Register 5",
  // from the attempt that follows SetServiceLocator.
  EXPECT_EQ(connection->RegisterUiServiceLocator(GuiId::FromSession(5), &ui), R(0x80000043)) << "no locator yet";
  server.SetServiceLocator(&locator);
  ASSERT_EQ(connection->RegisterUiServiceLocator(GuiId::FromSession(5), &ui), 0);
  oru::IServiceLocator* remote = registry.Kept(GuiId::FromSession(5));
  ASSERT_NE(remote, nullptr);

  // Only the shutdown block crosses; the user interface is not asked for another.
  oru::objptr_t<oru::IObject> other;
  EXPECT_EQ(remote->GetInterface(IUiServiceLocator::iid, 0, other.put_void()), oru::eNotFound);
  EXPECT_EQ(other.get(), nullptr);
  EXPECT_TRUE(ui.Asked().empty());

  oru::objptr_t<IUiShutdownBlock> block;
  ASSERT_EQ(remote->GetInterface(IUiShutdownBlock::iid, 0, block.put_void()), 0);
  ASSERT_NE(block.get(), nullptr);
  // One success and one failure, so that the user interface's own code is shown to come back
  // unchanged in both cases.
  const struct {
    oru::result_t answer;
  } cases[] = {{0}, {R(0x80004005)}};
  for (const auto& c : cases) {
    ui.answer = c.answer;
    EXPECT_EQ(block->BlockShutdown(ShutdownBlockReason::TotalForceUpgrade), c.answer);
    EXPECT_EQ(block->UnblockShutdown(), c.answer);
  }
  // The locator is asked once, when the block is fetched. The four later calls go to the block
  // directly, and the reason arrives as its number, 1.
  EXPECT_EQ(ui.Asked(), (std::vector<std::string>{"GetInterface", "BlockShutdown 1", "UnblockShutdown",
                                                  "BlockShutdown 1", "UnblockShutdown"}));
  ui.offers = false;
  oru::objptr_t<IUiShutdownBlock> refused;
  // eNoInterface is the user interface's own answer, while the eNotFound further up came from the
  // channel without asking it.
  EXPECT_EQ(remote->GetInterface(IUiShutdownBlock::iid, 0, refused.put_void()), oru::eNoInterface);
  EXPECT_EQ(refused.get(), nullptr);

  EXPECT_EQ(connection->UnregisterUiServiceLocator(GuiId::FromSession(5)), 0);
  // This second call does reach the registry, as the two "Unregister 5" entries show, and the
  // registry's eNotFound is passed back.
  EXPECT_EQ(connection->UnregisterUiServiceLocator(GuiId::FromSession(5)), oru::eNotFound);
  // The pointer to the block outlives the registration, so a call through it still has to give an
  // error: one code while the connection is open, another once it has closed.
  EXPECT_EQ(block->BlockShutdown(ShutdownBlockReason::UpdateProduct), R(0x80000046)) << "no longer kept there";
  CloseAndWait(*connection);
  EXPECT_EQ(block->UnblockShutdown(), R(0x800706BA)) << "the connection is gone";
  // Closing adds no third "Unregister 5", since the connection had no registration left to take
  // back.
  EXPECT_EQ(registry.Calls(), (std::vector<std::string>{"Register 5", "Unregister 5", "Unregister 5"}));
}

TEST_F(UiLocatorChannelTest, AClosingConnectionTakesBackOnlyTheLocatorsStillItsOwn) {
  server.SetServiceLocator(&locator);
  // Declared before the connections, so it outlives the one that serves it.
  UiLocatorDouble newer;
  const auto first = RemoteClientsConnection::Connect(Socket());
  const auto second = RemoteClientsConnection::Connect(Socket());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->RegisterUiServiceLocator(GuiId::FromSession(5), &ui), 0);
  ASSERT_EQ(first->RegisterUiServiceLocator(GuiId::FromSession(6), &ui), 0);
  // Session 6 now belongs to the second connection, although the first one registered it too.
  ASSERT_EQ(second->RegisterUiServiceLocator(GuiId::FromSession(6), &newer), 0);

  CloseAndWait(*first);
  EXPECT_EQ(registry.Kept(GuiId::FromSession(5)), nullptr);
  oru::IServiceLocator* kept = registry.Kept(GuiId::FromSession(6));
  ASSERT_NE(kept, nullptr);
  oru::objptr_t<IUiShutdownBlock> block;
  ASSERT_EQ(kept->GetInterface(IUiShutdownBlock::iid, 0, block.put_void()), 0);
  // The answer comes from newer, so closing the first connection left the takeover of session 6 in
  // working order.
  EXPECT_EQ(block->BlockShutdown(ShutdownBlockReason::ActiveDisinfection), 0);
  EXPECT_EQ(newer.Asked(), (std::vector<std::string>{"GetInterface", "BlockShutdown 2"}));
  // One withdrawal for two registrations of the first connection: 5 was still its own, 6 was not.
  EXPECT_EQ(registry.Calls(), (std::vector<std::string>{"Register 5", "Register 6", "Register 6", "Unregister 5"}));
  block.reset();
  // This close makes the registry drop session 6, so kept, a borrowed pointer, must not be used
  // from here on.
  CloseAndWait(*second);
  EXPECT_EQ(registry.Kept(GuiId::FromSession(6)), nullptr);
}

}  // namespace
}  // namespace oru_host
