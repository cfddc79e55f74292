#include "device_modes/shutdown_blocker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/balloon_doubles.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"

namespace device_modes {
namespace {

// One user-interface session: its locator, offering IUiShutdownBlock when
// told to; journals "<name> block <reason>" and "<name> unblock".
class SessionDouble final : public oru::UncountedObjectImpl<oru::IServiceLocator, IUiShutdownBlock> {
 public:
  SessionDouble(std::vector<std::string>* journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t, void** out) override {
    if (iid == IUiShutdownBlock::iid && !offers) {
      *out = nullptr;
      return oru::eNoInterface;
    }
    return QueryInterface(iid, out);
  }
  oru::result_t BlockShutdown(ShutdownBlockReason reason) override {
    m_journal->push_back(m_name + " block " + std::to_string(static_cast<uint32_t>(reason)));
    return block_result;
  }
  oru::result_t UnblockShutdown() override {
    m_journal->push_back(m_name + " unblock");
    return oru::sOk;
  }
  bool offers = true;
  oru::result_t block_result = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_journal;
  std::string m_name;
};

class RegistryDouble final : public oru::UncountedObjectImpl<IUiServiceLocator> {
 public:
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>* out) override {
    for (const auto& [session, locator] : sessions) {
      out->push_back(ActiveServiceLocator{oru::objptr_t<oru::IServiceLocator>::share(locator), session});
    }
    return sessions.empty() ? oru::eNotFound : oru::sOk;
  }
  oru::result_t GetServiceLocator(GuiId, oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t GetActiveInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetSessionInterface(GuiId session, oru::iid_t iid, oru::clsid_t clsid, void** out) override {
    const auto found = sessions.find(session);
    if (found == sessions.end()) return oru::eNotFound;
    return found->second->GetInterface(iid, clsid, out);
  }
  oru::result_t GetAllInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }
  std::map<GuiId, SessionDouble*> sessions;

 protected:
  void DeleteThis() override {}
};

class ShutdownBlockerTest : public ::testing::Test {
 protected:
  ShutdownBlockerTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IUiServiceLocator::iid, &registry);
    setting.locator.Provide(IUiServiceLocatorEventsSubscription::iid, &events);
    registry.sessions[GuiId::FromSession(1)] = &one;
    registry.sessions[GuiId::FromSession(2)] = &two;
    product_platform::ILogic* made = nullptr;
    kShutdownBlockerRegistration.creator(&made, setting.context);
    logic = static_cast<ShutdownBlocker*>(made);
    logic->AcquireDependencies();
  }
  ~ShutdownBlockerTest() override {
    if (logic != nullptr) {
      logic->OnStop();
      logic->Release();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  oru::objptr_t<IShutdownBlockage> Block(ShutdownBlockReason reason) {
    oru::objptr_t<IShutdownBlockage> blockage;
    EXPECT_EQ(static_cast<IShutdownBlocker*>(logic)->Block(blockage.put(), reason), oru::sOk);
    return blockage;
  }
  std::vector<std::string> Take() {
    pool.RunAll();
    return std::exchange(journal, {});
  }
  IUiServiceLocatorEvents* Events() { return events.First<IUiServiceLocatorEvents>(); }

  std::vector<std::string> journal;
  SessionDouble one{&journal, "s1"};
  SessionDouble two{&journal, "s2"};
  RegistryDouble registry;
  ui_bridge::test::SubscriptionDouble<IUiServiceLocatorEventsSubscription> events;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  ShutdownBlocker* logic = nullptr;
};

using Journal = std::vector<std::string>;

TEST_F(ShutdownBlockerTest, ANullBlockageIsRefused) {
  EXPECT_EQ(static_cast<IShutdownBlocker*>(logic)->Block(nullptr, ShutdownBlockReason::UpdateProduct),
            static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(setting.CountContaining("shutdown_blocker:95"), 1u);
  EXPECT_EQ(setting.CountContaining("result = false"), 1u);
  EXPECT_EQ(Take(), Journal{});
}

TEST_F(ShutdownBlockerTest, TheNewestBlocksReasonReachesTheSessionsAndTheLastReleaseUnblocksThem) {
  const int32_t objects = oru::GetModuleObjectCount();
  {
    auto older = Block(ShutdownBlockReason::UpdateProduct);
    EXPECT_EQ(Take(), (Journal{"s1 block 0", "s2 block 0"}));
    auto newer = Block(ShutdownBlockReason::TotalForceUpgrade);
    EXPECT_EQ(Take(), (Journal{"s1 block 1", "s2 block 1"}));
    EXPECT_EQ(setting.CountContaining("AddBlock, reason: 1 (TotalForceUpgrade), id: "), 1u);
    newer.reset();
    EXPECT_EQ(Take(), (Journal{"s1 block 0", "s2 block 0"})) << "the older block's reason again";
    older.reset();
    EXPECT_EQ(Take(), (Journal{"s1 unblock", "s2 unblock"}));
  }
  {
    auto older = Block(ShutdownBlockReason::UpdateProduct);
    auto newer = Block(ShutdownBlockReason::ActiveDisinfection);
    Take();
    older.reset();
    EXPECT_EQ(Take(), Journal{}) << "the older released first: nothing is sent";
    newer.reset();
    EXPECT_EQ(Take(), (Journal{"s1 unblock", "s2 unblock"}));
  }
  Events()->OnServiceLocatorRegistered(GuiId::FromSession(3));
  EXPECT_EQ(Take(), Journal{}) << "unblocked: a new session is not asked";
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
}

TEST_F(ShutdownBlockerTest, BlockIdsCountUpByOne) {
  auto first = Block(ShutdownBlockReason::UpdateProduct);
  auto second = Block(ShutdownBlockReason::UpdateProduct);
  uint32_t ids[2] = {};
  size_t n = 0;
  for (const std::string& line : setting.Lines(700)) {
    const size_t at = line.find(", id: ");
    if (line.find("AddBlock") == std::string::npos || at == std::string::npos || n == 2) continue;
    ids[n++] = static_cast<uint32_t>(std::stoul(line.substr(at + 6)));
  }
  ASSERT_EQ(n, 2u);
  EXPECT_GE(ids[0], 1u);
  EXPECT_EQ(ids[1], ids[0] + 1);
}

TEST_F(ShutdownBlockerTest, TheLastReleaseWhileStoppingUnblocksOnTheReleasingThread) {
  auto blockage = Block(ShutdownBlockReason::UpdateProduct);
  Take();
  setting.core.SetStopping(true);
  blockage.reset();
  EXPECT_EQ(journal, (Journal{"s1 unblock", "s2 unblock"})) << "no task ran";
}

TEST_F(ShutdownBlockerTest, SessionsThatComeOrGoWhileBlockedAreAskedOrForgotten) {
  two.offers = false;
  auto blockage = Block(ShutdownBlockReason::TotalForceUpgrade);
  EXPECT_EQ(Take(), Journal{"s1 block 1"}) << "a session without the interface is skipped";

  SessionDouble three{&journal, "s3"};
  three.block_result = oru::eUnexpected;
  registry.sessions[GuiId::FromSession(3)] = &three;
  Events()->OnServiceLocatorRegistered(GuiId::FromSession(3));
  EXPECT_EQ(Take(), Journal{"s3 block 1"});
  EXPECT_EQ(setting.CountContaining("Failed to block systrem shutdown"), 1u);

  Events()->OnServiceLocatorUnregistered(GuiId::FromSession(1));
  EXPECT_EQ(Take(), Journal{}) << "forgotten without an unblock";
  blockage.reset();
  EXPECT_EQ(Take(), Journal{"s3 unblock"});
}

TEST_F(ShutdownBlockerTest, ABlockReleasedBeforeItsTaskRanAsksNoSession) {
  Block(ShutdownBlockReason::UpdateProduct).reset();
  EXPECT_EQ(Take(), Journal{});
  EXPECT_EQ(setting.CountContaining("ReleaseBlock, id: "), 1u);
}

}  // namespace
}  // namespace device_modes
