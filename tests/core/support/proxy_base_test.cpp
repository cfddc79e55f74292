/*
 * Checks that `Detach` waits for a forwarded call in progress, and that `Forward` afterwards
 * returns false without running its callable.
 */
#include "core/support/proxy_base.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace product_platform {
namespace {

struct Counter {
  std::atomic<int> calls{0};
};

TEST(ProxyBaseTest, DetachWaitsForTheCallInProgressAndEndsForwarding) {
  Counter target;
  ProxyBase<Counter> proxy(&target);
  EXPECT_TRUE(proxy.Forward([](Counter& c) { ++c.calls; }));

  std::atomic<bool> detached{false};
  std::thread detacher;
  EXPECT_TRUE(proxy.Forward([&](Counter& c) {
    detacher = std::thread([&] {
      proxy.Detach();
      detached = true;
    });
    while (proxy.WaitingCount() == 0) std::this_thread::yield();
    EXPECT_FALSE(detached.load()) << "the detach waits for this call";
    ++c.calls;
  }));
  // Joining inside the callback would deadlock, since the detach waits for that very callback to
  // return.
  detacher.join();
  EXPECT_TRUE(detached.load());
  EXPECT_FALSE(proxy.Forward([](Counter& c) { ++c.calls; }));
  EXPECT_EQ(target.calls.load(), 2);
}

}  // namespace
}  // namespace product_platform
