#include "core/logics/crypto_helper_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/belvok_root_services.h"
#include "core/public/reboot_manager.h"
#include "doubles/fake_secure_storage.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "product/production_logics.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using Table = belvok_host::BelvokRoot::Table;

class LifeCycleDouble final : public oru::UncountedObjectImpl<IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* start_kind) override {
    ++asked;
    *start_kind = kind;
    return 0;
  }
  bool IsInitMode() override { return false; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }

  uint32_t kind = kStartKindAfterReboot;
  int asked = 0;

 protected:
  void DeleteThis() override {}
};

class RestoreDouble final : public oru::UncountedObjectImpl<IWindowsRefreshRestore> {
 public:
  oru::result_t Restore() override {
    ++calls;
    return answer;
  }
  boost::signals2::connection ConnectRestored(std::function<void()>, boost::weak_ptr<void>) override { return {}; }
  using oru::UncountedObjectImpl<IWindowsRefreshRestore>::RefCount;

  oru::result_t answer = 0;
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

class CryptoHelperProviderTest : public ::testing::Test {
 protected:
  CryptoHelperProviderTest() {
    bv_oru::SetBelvokRoot(root.Object());
    belvok_host::RootServicesOf(root)->AddObjectClass(kCryptoHelperInterface, kCryptoHelperPlugin);
    setting.locator.Provide(ISecureStorage::iid, static_cast<ISecureStorage*>(&storage));
    setting.core.Provide(IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(IWindowsRefreshRestore::iid, &restore);
    logic = oru::objptr_t<CryptoHelperProvider>(new CryptoHelperProvider(setting.context));
  }
  ~CryptoHelperProviderTest() override {
    logic.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  size_t CreateCalls() const {
    size_t n = 0;
    for (const auto& call : root.Calls(Table::System)) n += call.op == belvok::kOpCreateObject;
    return n;
  }

  belvok_host::BelvokRoot root;
  oru::test::FakeSecureStorage storage;
  LifeCycleDouble life_cycle;
  RestoreDouble restore;
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<CryptoHelperProvider> logic;
};

TEST_F(CryptoHelperProviderTest, TheStorageIsAvailableWhenTheRestoreAnswers0OutsideAServiceRestart) {
  struct Case {
    const char* what;
    bool storage;
    uint32_t start_kind;
    oru::result_t restore_answer;
    bool available;
    int restores;
  };
  const Case cases[] = {
      {"after a Windows restart", true, kStartKindAfterReboot, 0, true, 1},
      {"first start", true, kStartKindFirstStart, 0, true, 1},
      {"nothing to restore", true, kStartKindAfterReboot, oru::sFalse, false, 1},
      {"a failed restore", true, kStartKindFirstStart, oru::eUnspecified, false, 1},
      {"a service restart", true, kStartKindServiceRestart, 0, false, 0},
      {"no secure storage", false, kStartKindAfterReboot, 0, false, 0},
  };
  for (const Case& c : cases) {
    restore.calls = 0;
    restore.answer = c.restore_answer;
    life_cycle.kind = c.start_kind;
    setting.locator.Provide(ISecureStorage::iid, c.storage ? static_cast<ISecureStorage*>(&storage) : nullptr);
    logic = oru::objptr_t<CryptoHelperProvider>(new CryptoHelperProvider(setting.context));
    EXPECT_EQ(logic->OnObjectInitDone(), 0) << c.what << ": the start goes on";
    EXPECT_EQ(logic->IsSecureStorageAvailable(), c.available) << c.what;
    EXPECT_EQ(restore.calls, c.restores) << c.what;
    EXPECT_EQ(setting.HasLine(300, "bl\t[CryptoHelperProvider]\tSecure storage is not available"), !c.storage)
        << c.what;
  }
  logic.reset();
  EXPECT_EQ(restore.RefCount(), 1u) << "every reference taken was given back";
}

TEST_F(CryptoHelperProviderTest, TheRestoreIsGivenOutOnceOnly) {
  EXPECT_EQ(logic->OnObjectInitDone(), 0);
  EXPECT_TRUE(logic->IsSecureStorageAvailable());
  EXPECT_EQ(logic->OnObjectInitDone(), 0);
  EXPECT_FALSE(logic->IsSecureStorageAvailable()) << "the holder had nothing more to give";
  EXPECT_EQ(restore.calls, 1);
  EXPECT_EQ(setting.core.Lookups(IWindowsRefreshRestore::iid), 1u);
}

TEST_F(CryptoHelperProviderTest, TheServiceRequestMakesTheObjectOnce) {
  belvok::ObjectRef* first = nullptr;
  EXPECT_EQ(logic->OnServiceObjectRequest("CryptoHelperService", &first), 0);
  ASSERT_NE(first, nullptr);
  belvok::ObjectRef* second = nullptr;
  EXPECT_EQ(logic->OnServiceObjectRequest("CryptoHelperService", &second), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(CreateCalls(), 1u);
  for (const auto& call : root.Calls(Table::System)) {
    if (call.op != belvok::kOpCreateObject) continue;
    EXPECT_EQ(call.args[1], 0xFDE9u);
    EXPECT_EQ(call.args[2], 0xE2C5u);
    EXPECT_EQ(call.args[3], 0u);
  }

  // Once made, it is answered even while the product stops.
  setting.core.SetStopping(true);
  EXPECT_EQ(logic->OnServiceObjectRequest("CryptoHelperService", &second), 0);
  EXPECT_EQ(second, first);

  // Destruction closes it and shuts the storage's remote-client factory down.
  EXPECT_EQ(logic->OnObjectInitDone(), 0);
  EXPECT_EQ(root.Objects().Receivers().size(), 1u);
  logic.reset();
  EXPECT_TRUE(root.Objects().Receivers().empty());
  EXPECT_EQ(storage.ShutdownCalls(), 1u);
  EXPECT_EQ(storage.RefCount(), 1u);
}

TEST_F(CryptoHelperProviderTest, OtherNamesStoppingAndRefusalsMakeNoObject) {
  struct Case {
    const char* what;
    const char* name;
    bool stopping;
    bool known_class;
    oru::result_t expected;
  };
  const Case cases[] = {
      {"another service", "OtherService", false, true, kServiceRequestNotHandled},
      {"no name", nullptr, false, true, kServiceRequestNotHandled},
      {"while stopping", "CryptoHelperService", true, true, oru::eUnexpected},
      {"a class the framework lacks", "CryptoHelperService", false, false, belvok::kBelvokNotFound},
  };
  for (const Case& c : cases) {
    belvok_host::BelvokRoot case_root;
    bv_oru::SetBelvokRoot(case_root.Object());
    if (c.known_class) belvok_host::RootServicesOf(case_root)->AddObjectClass(0xFDE9, 0xE2C5);
    setting.core.SetStopping(c.stopping);
    setting.tracer.ClearRecords();
    logic = oru::objptr_t<CryptoHelperProvider>(new CryptoHelperProvider(setting.context));
    belvok::ObjectRef* out = nullptr;
    EXPECT_EQ(logic->OnServiceObjectRequest(c.name, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(logic->crypto_helper(), nullptr) << c.what;
    EXPECT_TRUE(case_root.Objects().Receivers().empty()) << c.what;
    EXPECT_EQ(setting.CountContaining("Failed to create cryptohelper object") == 1, !c.known_class) << c.what;
    logic.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }
}

TEST_F(CryptoHelperProviderTest, PrepareToStopTellsTheStoragesRestoreInterface) {
  logic->OnPrepareToStop();
  EXPECT_EQ(storage.PrepareToStopCalls(), 0u) << "no storage taken yet";
  EXPECT_EQ(logic->OnObjectInitDone(), 0);
  logic->OnPrepareToStop();
  EXPECT_EQ(storage.PrepareToStopCalls(), 1u);
  logic.reset();
  EXPECT_EQ(storage.RefCount(), 1u);
}

TEST_F(CryptoHelperProviderTest, TheCreatorSubscribesTheThreeEventsOrFails) {
  using product_platform::test::LocatorAnswer;
  product_platform::ILogic* made = nullptr;
  try {
    kCryptoHelperProviderRegistration.creator(&made, setting.context);
    ADD_FAILURE() << "no dispatchers to subscribe with";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(std::string(e.file()), kLogicFactorySource);
    EXPECT_EQ(e.line(), 38u);
  }

  auto dispatcher = product_platform::EventsDispatcher::Create();
  std::vector<std::unique_ptr<LocatorAnswer>> answers;
  for (oru::iid_t e : {IObjectInitDoneEvents::iid, IServiceObjectRequestEvents::iid, IProductPrepareToStopEvents::iid}) {
    answers.push_back(std::make_unique<LocatorAnswer>(product_platform::SubscriptionIdOf(e), dispatcher->AsInterface()));
    setting.locator.Provide(product_platform::SubscriptionIdOf(e), answers.back().get());
  }
  kCryptoHelperProviderRegistration.creator(&made, setting.context);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dispatcher->sinks().TakeSnapshot().size(), 3u);
  made->Release();
  EXPECT_EQ(dispatcher->sinks().TakeSnapshot().size(), 0u) << "unsubscribed when it goes";
}

TEST(CryptoHelperProviderRegistration, Record) {
  const LogicRegistration& r = kCryptoHelperProviderRegistration;
  EXPECT_EQ(r.clsid, 0xF075A770u);
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(list(r.exclusiveInterfaces), std::vector<uint32_t>{0x2386B4BE});
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x3CA4ECE4, 0xAE37BA11}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x7F0A13D9, 0xA799358A, 0x639775C8}));
  size_t listings = 0;
  for (const LogicRegistration* listed : ProductionLogics().records()) listings += listed->clsid == 0xF075A770u ? 1 : 0;
  EXPECT_EQ(listings, 1u) << "listed for production once";
}

}  // namespace
}  // namespace bl_lib
