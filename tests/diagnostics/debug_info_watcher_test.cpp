#include "diagnostics/debug_info_watcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/public/debug_info_watcher.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace halcor_common {
namespace {

// The host's trace-settings subscription: keeps the sinks, tells them of a
// change on demand; its answers can be set.
class SubscriptionDouble : public oru::UncountedObjectImpl<product_platform::ITraceSettingsSubscription> {
 public:
  oru::result_t Subscribe(product_platform::ITraceSettingsEvents* sink) override {
    if (subscribeResult >= 0) sinks.push_back(oru::objptr_t<product_platform::ITraceSettingsEvents>::share(sink));
    return subscribeResult;
  }
  oru::result_t Unsubscribe(product_platform::ITraceSettingsEvents* sink) override {
    std::erase_if(sinks, [&](const auto& held) { return held.get() == sink; });
    return unsubscribeResult;
  }
  void Change() {
    for (const auto& sink : sinks) sink->OnChanged();
  }
  oru::result_t subscribeResult = 0;
  oru::result_t unsubscribeResult = 0;
  std::vector<oru::objptr_t<product_platform::ITraceSettingsEvents>> sinks;

 protected:
  void DeleteThis() override {}
};

class SinkDouble : public oru::UncountedObjectImpl<product_info::IDebugInfoWatcherEvents> {
 public:
  oru::result_t OnDebugInfoChanged() override {
    ++calls;
    if (hook) hook();
    return static_cast<oru::result_t>(0x80000001);  // ignored
  }
  int calls = 0;
  std::function<void()> hook;
  using oru::UncountedObjectImpl<product_info::IDebugInfoWatcherEvents>::RefCount;

 protected:
  void DeleteThis() override {}
};

constexpr const char* kChangedLine = "halcor_common::TraceSettingsEventsProxy::OnChanged\tTrace settings has changed";

class DebugInfoWatcherTest : public ::testing::Test {
 protected:
  DebugInfoWatcherTest() {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(product_platform::ITraceSettingsSubscription::iid, &m_subscription);
  }

  // Through the module's class dispatch, as the host makes it.
  oru::result_t Create(product_info::IDebugInfoWatcher** out) {
    oru::IObjectFactory* factory = nullptr;
    const oru::result_t rc = module_entry::GetModuleObjectFactory(&m_locator, product_info::kDebugInfoWatcherClassId, &factory);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return rc;
    oru::objptr_t<oru::IObjectFactory> hold(factory);
    return factory->CreateInstance(&m_locator, product_info::IDebugInfoWatcher::iid, reinterpret_cast<void**>(out));
  }

  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : m_tracer.Texts()) n += line == text ? 1 : 0;
    return n;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  SubscriptionDouble m_subscription;
  oru::test::FakeServiceLocator m_locator;
};

TEST_F(DebugInfoWatcherTest, EachChangeIsTracedAndToldOncePerSink) {
  const int32_t before = oru::GetModuleObjectCount();
  {
    product_info::IDebugInfoWatcher* raw = nullptr;
    ASSERT_EQ(Create(&raw), 0);
    oru::objptr_t<product_info::IDebugInfoWatcher> watcher(raw);
    ASSERT_EQ(m_subscription.sinks.size(), 1u);
    m_subscription.Change();  // no sinks: only the line
    EXPECT_EQ(Count(kChangedLine), 1u);

    SinkDouble a, b;
    ASSERT_EQ(watcher->Subscribe(&a), 0);
    ASSERT_EQ(watcher->Subscribe(&b), 0);
    ASSERT_EQ(watcher->Subscribe(&b), 0);  // twice: told twice
    m_subscription.Change();
    EXPECT_EQ(Count(kChangedLine), 2u);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);

    SinkDouble stranger;
    EXPECT_EQ(watcher->Unsubscribe(&stranger), static_cast<oru::result_t>(0x8000004C));
    EXPECT_EQ(watcher->Unsubscribe(&b), 0);
    EXPECT_EQ(watcher->Unsubscribe(&b), 0);
    EXPECT_EQ(watcher->Unsubscribe(&b), static_cast<oru::result_t>(0x8000004C));
    EXPECT_EQ(b.RefCount(), 1u);
    watcher.reset();
    EXPECT_TRUE(m_subscription.sinks.empty());  // unsubscribed at destruction
    EXPECT_EQ(a.RefCount(), 1u);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

TEST_F(DebugInfoWatcherTest, ASinkLeavingInsideItsCallIsHeldUntilItReturnsAndTheWalkGoesOn) {
  product_info::IDebugInfoWatcher* raw = nullptr;
  ASSERT_EQ(Create(&raw), 0);
  oru::objptr_t<product_info::IDebugInfoWatcher> watcher(raw);
  SinkDouble leaving, next, late;
  oru::result_t left = 0;
  uint32_t held_inside = 0;
  leaving.hook = [&] {
    left = watcher->Unsubscribe(&leaving);
    held_inside = leaving.RefCount();
    watcher->Subscribe(&late);  // waits for the next walk
  };
  ASSERT_EQ(watcher->Subscribe(&leaving), 0);
  ASSERT_EQ(watcher->Subscribe(&next), 0);
  m_subscription.Change();
  EXPECT_EQ(left, 1);
  EXPECT_EQ(held_inside, 2u);
  EXPECT_EQ(leaving.RefCount(), 1u);  // released as the walk left it
  EXPECT_EQ(next.calls, 1);
  EXPECT_EQ(late.calls, 0);
  m_subscription.Change();
  EXPECT_EQ(leaving.calls, 1);
  EXPECT_EQ(late.calls, 1);
  watcher->Unsubscribe(&next);
  watcher->Unsubscribe(&late);
}

TEST_F(DebugInfoWatcherTest, CreationFailsWithoutTheHostsSubscription) {
  struct Case {
    const char* what;
    bool provided;
    oru::result_t subscribe;
  };
  for (const Case& c : {Case{"no subscription", false, 0},
                        Case{"refused", true, static_cast<oru::result_t>(0x80000040)}}) {
    m_locator.Provide(product_platform::ITraceSettingsSubscription::iid, c.provided ? &m_subscription : nullptr);
    m_subscription.subscribeResult = c.subscribe;
    product_info::IDebugInfoWatcher* raw = nullptr;
    EXPECT_LT(Create(&raw), 0) << c.what;
    EXPECT_EQ(raw, nullptr) << c.what;
    EXPECT_TRUE(m_subscription.sinks.empty()) << c.what;
  }
}

TEST_F(DebugInfoWatcherTest, AFailedUnsubscriptionIsTraced) {
  product_info::IDebugInfoWatcher* raw = nullptr;
  ASSERT_EQ(Create(&raw), 0);
  m_subscription.unsubscribeResult = static_cast<oru::result_t>(0x8000004C);
  raw->Release();
  EXPECT_EQ(Count("halcor_common::DebugInfoWatcherImpl::~DebugInfoWatcherImpl\tFailed to unsibsribe from trace "
                  "settings events: 0x8000004c"),
            1u);
}

}  // namespace
}  // namespace halcor_common
