#include "updates/product_hotfix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/patch_manager_double.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/product_modules_lock.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/processes/named_objects.h"

namespace updates {
namespace {

oru::string16_t U(const char* text) {
  oru::string16_t wide;
  for (; *text != 0; ++text) wide.push_back(static_cast<char16_t>(*text));
  return wide;
}

class LifeCycleDouble final : public oru::UncountedObjectImpl<bl_lib::IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = start_kind;
    return oru::sOk;
  }
  bool IsInitMode() override { return false; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  uint32_t start_kind = 2;

 protected:
  void DeleteThis() override {}
};

class AppliedSink final : public oru::UncountedObjectImpl<IHotfixAppliedEvents> {
 public:
  void OnHotfixApplied(const oru::string16_t& id) override { ids.push_back(id); }
  std::vector<oru::string16_t> ids;

 protected:
  void DeleteThis() override {}
};

class ProductHotfixTest : public ::testing::Test {
 protected:
  ProductHotfixTest() {
    ::mkdir((folder.path() + "/locks").c_str(), 0700);
    win32::SetNamedObjectFolder(folder.path() + "/locks");
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    setting.locator.Provide(IPatchManager::iid, &patches);
    setting.locator.Provide(IHostModulesLockProvider::iid, &locks);
    bus[IHotfixAppliedEvents::iid]->Subscribe(&sink);
  }
  ~ProductHotfixTest() override {
    Drop();
    bus[IHotfixAppliedEvents::iid]->Unsubscribe(&sink);
    win32::SetNamedObjectFolder(previous_folder);
  }

  // A new instance, as at a start of the service.
  ProductHotfix* Make() {
    Drop();
    product_platform::ILogic* made = nullptr;
    kProductHotfixRegistration.creator(&made, setting.context);
    logic = static_cast<ProductHotfix*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  void Drop() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void Seed(const char* active, const char* waiting, uint32_t latest = 0) {
    storage.Seed("", "ProductHotfix", oru::variant_t(U(active)));
    storage.Seed("", "ProductHotfixNew", oru::variant_t(U(waiting)));
    storage.Seed("", "IsServiceUsingLatestBinaries", oru::variant_t(latest));
  }
  oru::string16_t Active() { return storage.Get<oru::string16_t>("", "ProductHotfix"); }
  oru::string16_t Waiting() { return storage.Get<oru::string16_t>("", "ProductHotfixNew"); }
  uint32_t Latest() { return storage.Get<uint32_t>("", "IsServiceUsingLatestBinaries"); }
  oru::string16_t Hotfix() {
    oru::string16_t text;
    static_cast<IProductHotfix*>(logic)->GetHotfixVersion(text);
    return text;
  }
  oru::string16_t Suffix() {
    oru::string16_t text;
    static_cast<IProductHotfix*>(logic)->GetHotfixNumber(text);
    return text;
  }
  IProductModulesUpdateLockProvider* Provider() { return static_cast<IProductModulesUpdateLockProvider*>(logic); }

  oru::test::TempFolder folder;
  const std::string previous_folder = win32::GetNamedObjectFolder();
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {IHotfixAppliedEvents::iid, bl_lib::IObjectInitDoneEvents::iid,
                                        IComponentsInstallingEvents::iid, IComponentsInstalledEvents::iid,
                                        bl_lib::IProductStartedEvents::iid}};
  oru::test::MemoryPersistentStorage storage;
  LifeCycleDouble life_cycle;
  test::PatchManagerDouble patches;
  oru_host::ProductModulesLockProvider locks;
  AppliedSink sink;
  ProductHotfix* logic = nullptr;
};

TEST_F(ProductHotfixTest, TheRecord) {
  const product_platform::LogicRegistration& r = kProductHotfixRegistration;
  EXPECT_EQ(r.clsid, 0xCF4DD8DEu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE2E06DE0, 0x3CA4ECE4}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xE62FBC51}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x16C3AD16}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents),
                                  bl_test::Ids{0x7F0A13D9, 0xEA7F9ADA, 0x1919E3D8, 0xCDFA4100}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.firedEvents), bl_test::Ids{0x9AE45EF8}));
}

// What an installation leaves waiting, from the lists before it.
TEST_F(ProductHotfixTest, InstalledHotfixesWaitNormalised) {
  const struct {
    const char* active;
    const char* waiting;
    std::vector<const char16_t*> installed;
    const char16_t* waits;
    uint32_t latest_after;
  } cases[] = {
      {"a1.b2", "", {u"c3"}, u"a1.b2.c3", 0},
      {"a1.b2", "", {u"c3", u"c3"}, u"a1.b2.c3", 0},
      {"a1.b2", "a1.b2.c3", {u"d4"}, u"a1.b2.c3.d4", 0},
      // Nothing new: only the latest-binaries value as it was before.
      {"a1.b2", "", {u"b2"}, u"", 1},
      {"", "", {u"b2..a1"}, u"a1.b2", 0},
  };
  for (const auto& c : cases) {
    Seed(c.active, c.waiting, 1);
    Make();
    logic->OnComponentsInstalling();
    EXPECT_EQ(Latest(), 0u);
    for (const char16_t* names : c.installed) logic->OnComponentsInstalled(names);
    EXPECT_EQ(Waiting(), oru::string16_t(c.waits)) << c.active << " " << c.waiting;
    EXPECT_EQ(Latest(), c.latest_after) << c.active;
    EXPECT_EQ(Active(), U(c.active));
  }
  EXPECT_EQ(setting.CountLine("bl\t[ProductHotfix]\tNew hotfix arrived: c3"), 3u);
}

TEST_F(ProductHotfixTest, TheNextStartPromotesTheWaitingListAndAnnouncesNewIdsOnce) {
  Seed("a1.b2", "");
  Make();
  logic->OnComponentsInstalled(u"c3");
  Make();  // the service started again with the new binaries
  EXPECT_EQ(Hotfix(), u"a1.b2") << "before initialisation-done only the active list is read";
  EXPECT_EQ(logic->OnObjectInitDone(), 0);
  EXPECT_EQ(setting.CountLine("bl\t[ProductHotfix]\tNew hotfix applied and active: a1.b2.c3"), 1u);
  EXPECT_EQ(Active(), u"a1.b2.c3");
  EXPECT_EQ(Waiting(), u"");
  EXPECT_EQ(Latest(), 1u);
  EXPECT_TRUE(static_cast<IProductHotfix*>(logic)->IsServiceUsingLatestBinaries());
  EXPECT_TRUE(sink.ids.empty());
  logic->OnProductStarted(true);
  EXPECT_EQ(sink.ids, (std::vector<oru::string16_t>{u"c3"}));
  EXPECT_EQ(Hotfix(), u"a1.b2.c3");
  EXPECT_EQ(setting.CountContaining("New hotfix applied and active"), 1u) << "decided once per run";
}

TEST_F(ProductHotfixTest, ARestartWithTheOldBinariesKeepsTheListWaiting) {
  Seed("a1.b2", "a1.b2.c3");
  life_cycle.start_kind = 1;
  Make();
  logic->OnObjectInitDone();
  logic->OnProductStarted(false);
  EXPECT_EQ(Waiting(), u"a1.b2.c3");
  EXPECT_EQ(Hotfix(), u"a1.b2");
  EXPECT_TRUE(sink.ids.empty());
}

TEST_F(ProductHotfixTest, TheSuffixIsTheGreatestId) {
  const struct {
    const char* active;
    const char16_t* suffix;
  } cases[] = {{"a1.b2.c3", u"c3"}, {"c3", u"c3"}, {"", u""}};
  for (const auto& c : cases) {
    Seed(c.active, "");
    Make();
    logic->OnObjectInitDone();
    EXPECT_EQ(Suffix(), oru::string16_t(c.suffix)) << c.active;
  }
}

// A hotfix the patch manager knows counts as known by its whole id only.
TEST_F(ProductHotfixTest, PatchesThePatchManagerKnowsAreTakenOverByWholeIds) {
  Seed("a10.b2", "");
  PatchRecord a1;
  a1.hotfix_id = "a1";
  PatchRecord b2;
  b2.hotfix_id = "b2";
  patches.installed = {a1, b2};
  Make();
  logic->OnObjectInitDone();
  EXPECT_EQ(Active(), u"a1.a10.b2");
  logic->OnProductStarted(true);
  EXPECT_EQ(sink.ids, (std::vector<oru::string16_t>{u"a1"}));
}

TEST_F(ProductHotfixTest, AFailingPatchManagerDoesNotStopThePromotion) {
  Seed("a1", "a1.b2");
  patches.installed_result = oru::eNotImplemented;
  Make();
  logic->OnObjectInitDone();
  EXPECT_EQ(Active(), u"a1.b2");
  EXPECT_GE(setting.Lines(300).size(), 1u);
}

// Another process holds the host's lock by the product identifier.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    EXPECT_EQ(::pipe(m_held), 0);
    EXPECT_EQ(::pipe(m_release), 0);
    m_child = ::fork();
    if (m_child == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(m_held[1], &c, 1);
      (void)!::read(m_release[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(m_held[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
  }
  ~LockHolder() { Release(); }
  void Release() {
    if (m_child <= 0) return;
    const char c = 'r';
    (void)!::write(m_release[1], &c, 1);
    int status = 0;
    ::waitpid(m_child, &status, 0);
    m_child = -1;
    for (int fd : {m_held[0], m_held[1], m_release[0], m_release[1]}) ::close(fd);
  }

 private:
  int m_held[2] = {-1, -1};
  int m_release[2] = {-1, -1};
  pid_t m_child = -1;
};

TEST_F(ProductHotfixTest, TheModulesLockIsHeldAcrossProcesses) {
  Make();
  const std::string path =
      oru_host::ModulesLockFilePath(platform::ProductInfo::GetInstance().record().identifier.c_str());
  LockHolder holder(path);
  IProductModulesUpdateLock* lock = reinterpret_cast<IProductModulesUpdateLock*>(1);
  EXPECT_EQ(Provider()->TryAcquireLock(&lock), 1);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(setting.CountContaining("Got ProductModulesUpdateLock: no, 0x"), 1u);

  std::atomic<bool> released{false};
  bool released_before_acquired = false;
  oru::result_t rc = -1;
  std::thread waiter([&] {
    rc = Provider()->AcquireLock(&lock);
    released_before_acquired = released.load();
  });
  released = true;
  holder.Release();
  waiter.join();
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(released_before_acquired) << "AcquireLock waits for the other holder";
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->IsNotAcquired());
  EXPECT_EQ(setting.CountContaining("Got ProductModulesUpdateLock: yes, 0x"), 1u);

  // Held: nobody else gets it; the last reference gives it back.
  IProductModulesUpdateLock* second = nullptr;
  EXPECT_EQ(Provider()->TryAcquireLock(&second), 1);
  void* same = nullptr;
  EXPECT_EQ(lock->QueryInterface(0, &same), 0);
  EXPECT_EQ(same, lock);
  lock->Release();
  lock->Release();
  EXPECT_EQ(setting.CountContaining("Released ProductModulesUpdateLock 0x"), 1u);
  EXPECT_EQ(Provider()->TryAcquireLock(&second), 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ReleaseLock(), 0);
  EXPECT_TRUE(second->IsNotAcquired());
  second->Release();
  EXPECT_EQ(setting.CountContaining("Released ProductModulesUpdateLock 0x"), 2u) << "released once";
}

TEST_F(ProductHotfixTest, AFailingHostLockBecomesTheResult) {
  Make();
  locks.SetGetLockFailure(oru::eAccessDenied);
  IProductModulesUpdateLock* lock = nullptr;
  EXPECT_EQ(Provider()->TryAcquireLock(&lock), oru::eAccessDenied);
  locks.SetGetLockFailure(0);
  locks.SetLockFailure(oru::eUnexpected);
  EXPECT_EQ(Provider()->AcquireLock(&lock), oru::eUnexpected);
  EXPECT_EQ(lock, nullptr);
  setting.locator.Provide(IHostModulesLockProvider::iid, nullptr);
  EXPECT_LT(Provider()->AcquireLock(&lock), 0);
}

}  // namespace
}  // namespace updates
