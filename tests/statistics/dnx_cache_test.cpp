/*
 * Runs the DnxCache logic against doubles: a fake thread pool that keeps posted work until it is
 * drained, a cache factory that records its parameters, and a manual clock. The fixture makes the
 * logic through its registration record, as a host would. Start fires the start-up event and
 * drains the pool, which runs the queued creation; calls made before that expect kNotReady. From
 * then on Put, Take and TakeWithTtl go through the logic's two interfaces, and the tests compare
 * result codes, traced lines and what the factory recorded.
 */
#include "statistics/dnx_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/objects_cache_double.h"
#include "doubles/record_ids.h"
#include "win32/system/clock.h"

namespace dnx {
namespace {

using product_platform::FireEvent;

constexpr const char* kPrefix = "bl\t[DnxCache]\t";
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

class DnxCacheTest : public ::testing::Test {
 protected:
  // The factories and the pool are in place before the creator runs, so the logic can find them
  // from its first call. attach takes over the reference handed out through made.
  DnxCacheTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.locator.Provide(IReportDbObjectsCacheFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    product_platform::ILogic* made = nullptr;
    kDnxCacheRegistration.creator(&made, setting.context);
    logic.attach(static_cast<DnxCache*>(made));
  }
  // Queued work runs while the logic and the pool wrapper still exist. After that the logic goes,
  // then the core's hold on the wrapper, and whatever the pool still keeps is dropped unrun.
  ~DnxCacheTest() override {
    Drain();
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // One round may post further work, so rounds repeat until nothing is kept. The bound of 20 stops
  // a task that keeps reposting itself from hanging the test.
  void Drain() {
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  void Start() {
    FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
    Drain();
  }
  IDnxObjectsCache* Plain() { return static_cast<IDnxObjectsCache*>(logic.get()); }
  IDnxObjectsCacheEx* Ex() { return static_cast<IDnxObjectsCacheEx*>(logic.get()); }
  oru::result_t Put(const std::vector<uint8_t>& key, const std::vector<uint8_t>& value, uint32_t seconds) {
    return Plain()->Set(key.data(), key.data() + key.size(), value.data(), value.data() + value.size(), seconds);
  }
  // Copies the output on failure as well, so a caller's old contents are replaced by whatever Get
  // left in the vector.
  oru::result_t Take(const std::vector<uint8_t>& key, std::vector<uint8_t>* value = nullptr) {
    oru::types::vector_t<uint8_t> out;
    const oru::result_t rc = Plain()->Get(key.data(), key.data() + key.size(), &out);
    if (value != nullptr) value->assign(out.begin(), out.end());
    return rc;
  }
  oru::result_t TakeWithTtl(const std::vector<uint8_t>& key, uint32_t* seconds) {
    oru::types::vector_t<uint8_t> out;
    return Ex()->GetWithTimeToLive(key.data(), key.data() + key.size(), &out, seconds);
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  // The clock is declared before its override and the pool before the factory that points to it,
  // so each outlives its user. The bus needs setting.locator and therefore follows setting.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::ObjectsCacheFactoryDouble factory;
  oru::objptr_t<DnxCache> logic;
};

const std::vector<uint8_t> kKey = {0x0A, 0xFF};
const std::vector<uint8_t> kValue = {1, 2, 3};

TEST_F(DnxCacheTest, TheRegistration) {
  const auto& r = kDnxCacheRegistration;
  EXPECT_EQ(r.clsid, 0x93F2F96Bu);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xFD330CCE, 0x605283F3}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100, 0x3483E482}));
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductStartedEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
  EXPECT_EQ(Ex()->Reserved5(), static_cast<oru::result_t>(0x80000043));
}

TEST_F(DnxCacheTest, TheFirstCallBeforeStartUpPlansTheCreationOnce) {
  // This call queues the creation and answers at once. Nothing runs before Start drains the pool,
  // so the Set and Delete that follow find a plan already made and get the same answer.
  EXPECT_EQ(Take(kKey), kNotReady);
  EXPECT_TRUE(Traced(500, "Cache not ready yet"));
  EXPECT_EQ(Put(kKey, kValue, 10), kNotReady);
  uint8_t byte = 0;
  EXPECT_EQ(Plain()->Delete(&byte, &byte + 1), kNotReady);
  Start();  // the start-up event plans nothing more
  ASSERT_EQ(factory.created.size(), 1u);
  const ReportDbCacheParameters& p = factory.created[0];
  EXPECT_EQ(p.kind, 0u);
  EXPECT_EQ(p.name.view(), u"DnxCache");
  EXPECT_FALSE(p.flag1);
  EXPECT_FALSE(p.flag2);
  EXPECT_EQ(p.limit1, 30u);
  EXPECT_EQ(p.limit2, 30u);
  EXPECT_EQ(p.limit3, 1'000'000u);
  EXPECT_TRUE(Traced(700, "Initializing dnx cache"));

  EXPECT_EQ(Put(kKey, kValue, 10), 0);
  std::vector<uint8_t> value;
  EXPECT_EQ(Take(kKey, &value), 0);
  EXPECT_EQ(value, kValue);
  // Keys are traced as lower-case hex without separators, {0x0A, 0xFF} giving 0aff, while a value
  // shows only its size.
  EXPECT_TRUE(Traced(800, "Put key: 0aff, value size:3, ttl: 10 sec"));
  EXPECT_TRUE(Traced(800, "Found key: 0aff, data size: 3, ttl: 10 sec"));
  EXPECT_EQ(factory.created.size(), 1u);
}

// Before the core's start made its pool a plan cannot be posted; the
// creation is planned again once there is one, not lost for the logic's life.
TEST_F(DnxCacheTest, ACreationPlannedWithoutAPoolIsPlannedAgainLater) {
  oru::objptr_t<product_platform::ThreadPoolImpl> wrapper;
  // The local reference keeps the wrapper alive while the core has none, so the same pool can be
  // put back below.
  setting.core.GetThreadPool(wrapper.put());
  setting.core.SetThreadPool(nullptr);
  EXPECT_EQ(Take(kKey), kNotReady);
  EXPECT_EQ(pool.KeptCount(), 0u);

  setting.core.SetThreadPool(wrapper);
  Start();
  ASSERT_EQ(factory.created.size(), 1u);
  EXPECT_EQ(Put(kKey, kValue, 10), 0);
  EXPECT_EQ(Take(kKey), 0);
}

TEST_F(DnxCacheTest, TimesToLiveAreSecondsOutside) {
  Start();
  // Each row stores an entry, moves the clock and reads it twice. Remaining time is cut to whole
  // seconds, so 1.9 s reads as 1, and an entry whose time has run out to the millisecond is
  // already expired. 500,000 s is 5,000,000,000,000 units of 100 ns, far above the 32-bit limit of
  // about 4,295,000,000.
  const struct {
    uint32_t seconds;
    uint64_t advance_ms;
    oru::result_t result;
    uint32_t left;
  } cases[] = {
      {0, 0, kDnxEntryExpired, 0},
      {2, 100, 0, 1},           // 1.9 s left
      {500'000, 0, 0, 500'000},  // past 32 bits in 100-ns units
      {3, 3000, kDnxEntryExpired, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Put(kKey, kValue, c.seconds), 0);
    clock.Advance(c.advance_ms);
    EXPECT_EQ(Take(kKey), c.result) << c.seconds;
    // The 77 shows whether the call writes its output: an expired entry must overwrite it with 0,
    // whereas a missing key leaves it alone.
    uint32_t left = 77;
    EXPECT_EQ(TakeWithTtl(kKey, &left), c.result) << c.seconds;
    EXPECT_EQ(left, c.left) << c.seconds;
  }
  EXPECT_TRUE(Traced(700, "Key expired: 0aff"));

  // The by-value form of the extended interface stores the same way.
  ASSERT_EQ(Ex()->Set(kKey.data(), kKey.data() + 2, kValue.data(), kValue.data() + 3, 5u), 0);
  uint32_t left = 0;
  EXPECT_EQ(TakeWithTtl(kKey, &left), 0);
  EXPECT_EQ(left, 5u);
}

TEST_F(DnxCacheTest, MissingKeysAndCacheFailuresComeBack) {
  Start();
  const std::vector<uint8_t> missing = {0x01};
  uint32_t left = 77;
  EXPECT_EQ(Take(missing), kNotFound);
  EXPECT_EQ(TakeWithTtl(missing, &left), kNotFound);
  EXPECT_EQ(left, 77u) << "untouched on failure";
  EXPECT_TRUE(Traced(700, "Key not found:01"));
  EXPECT_EQ(Plain()->Delete(missing.data(), missing.data() + 1), kNotFound);
  EXPECT_EQ(setting.CountContaining("cache->Delete(key)"), 1u);

  const oru::result_t failure = static_cast<oru::result_t>(0x80000055);
  // From here the cache double fails with this code, which must reach the caller unchanged from
  // both Set and Get.
  factory.cache.failure = failure;
  EXPECT_EQ(Put(kKey, kValue, 1), failure);
  EXPECT_EQ(setting.CountContaining("cache->Set(key, value, timeToLive)"), 1u);
  EXPECT_EQ(Take(kKey), failure);
  EXPECT_EQ(setting.CountContaining("Get failed for key: 0aff, rc "), 1u);
}

TEST_F(DnxCacheTest, ARefusedCreationLeavesTheCacheAbsentForGood) {
  // The value is positive, so a check for negative codes alone would take it for success.
  factory.answer = 1;  // the database is unavailable
  Start();
  EXPECT_EQ(factory.created.size(), 1u);
  // The factory would now succeed, but the one refused attempt is final: neither later calls nor
  // another drain may lead to a second creation.
  factory.answer = 0;
  EXPECT_EQ(Take(kKey), kNotReady);
  EXPECT_EQ(Put(kKey, kValue, 1), kNotReady);
  Drain();
  EXPECT_EQ(factory.created.size(), 1u);
}

TEST_F(DnxCacheTest, StoppingEndsThePlanning) {
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_TRUE(Traced(700, "Dnx cache released"));
  // The stopping flag changes which reason is traced for kNotReady, and the empty factory record
  // after the drain shows that no creation was queued.
  setting.core.SetStopping(true);
  EXPECT_EQ(Take(kKey), kNotReady);
  EXPECT_TRUE(Traced(500, "Product is stopping"));
  EXPECT_FALSE(Traced(500, "Cache not ready yet"));
  Drain();
  EXPECT_TRUE(factory.created.empty());
}

}  // namespace
}  // namespace dnx
