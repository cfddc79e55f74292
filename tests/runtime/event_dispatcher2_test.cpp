#include "runtime/event_dispatcher2.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"

namespace oru {
namespace {

struct IEvents : IObject {
  static constexpr iid_t iid = 0x12340001;
  virtual result_t OnEvent() = 0;

 protected:
  ~IEvents() = default;
};

class Sink : public UncountedObjectImpl<IEvents> {
 public:
  result_t OnEvent() override {
    ++calls;
    if (hook) hook();
    return 0;
  }
  int calls = 0;
  std::function<void()> hook;
  using UncountedObjectImpl<IEvents>::RefCount;

 protected:
  void DeleteThis() override {}
};

TEST(EventDispatcher2Test, EntriesAreReusedAndSinksHeldWhileStored) {
  const int32_t before = GetModuleObjectCount();
  Sink a, b, c;
  {
    EventDispatcher2<IEvents> sinks;
    EXPECT_EQ(GetModuleObjectCount(), before + 1);
    ASSERT_EQ(sinks.Subscribe(&a), 0);
    ASSERT_EQ(sinks.Subscribe(&b), 0);
    EXPECT_EQ(sinks.Subscribe(nullptr), static_cast<result_t>(0x80000046));
    EXPECT_EQ(a.RefCount(), 2u);
    ASSERT_EQ(sinks.Unsubscribe(&a), 0);
    EXPECT_EQ(a.RefCount(), 1u);
    ASSERT_EQ(sinks.Subscribe(&c), 0);  // into a's entry: called first
    std::vector<IEvents*> order;
    sinks.Walk([&](IEvents* sink) { order.push_back(sink); });
    EXPECT_EQ(order, (std::vector<IEvents*>{&c, &b}));
    EXPECT_EQ(sinks.Unsubscribe(&a), static_cast<result_t>(0x8000004C));
  }
  EXPECT_EQ(b.RefCount(), 1u);
  EXPECT_EQ(c.RefCount(), 1u);
  EXPECT_EQ(GetModuleObjectCount(), before);
}

TEST(EventDispatcher2Test, AWalkCountsFromItsStartAndKeepsTheCalledSink) {
  Sink self, added;  // outlive the list
  EventDispatcher2<IEvents> sinks;
  result_t left = 0;
  self.hook = [&] {
    left = sinks.Unsubscribe(&self);
    EXPECT_EQ(sinks.Unsubscribe(&self), static_cast<result_t>(0x8000004C));
    EXPECT_EQ(self.RefCount(), 2u);
    sinks.Subscribe(&added);
  };
  ASSERT_EQ(sinks.Subscribe(&self), 0);
  sinks.Walk([](IEvents* sink) { sink->OnEvent(); });
  EXPECT_EQ(left, 1);
  EXPECT_EQ(self.RefCount(), 1u);
  EXPECT_EQ(added.calls, 0);
  sinks.Walk([](IEvents* sink) { sink->OnEvent(); });
  EXPECT_EQ(added.calls, 1);
  EXPECT_EQ(self.calls, 1);
}

}  // namespace
}  // namespace oru
