/*
 * Checks the lookup that asks a service context for an interface once and keeps the answer in an
 * atomic integer slot. The slot starts at kSlotNotAsked and afterwards holds either the object's
 * address or zero for an interface that was not found. The tests count lookups and references to
 * show that later calls use the slot, and that two threads racing to fill it agree on one object.
 */
#include "common/lazy_interface.h"

#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "doubles/fake_service_context.h"
#include "runtime/object_impl.h"

namespace {

struct IProbe : oru::IObject {
  static constexpr oru::iid_t iid = 0x7E57A001;
  virtual oru::result_t Ping() = 0;  // slot 3

 protected:
  ~IProbe() = default;
};

class Probe final : public oru::UncountedObjectImpl<IProbe> {
 public:
  oru::result_t Ping() override { return 0; }
  using oru::UncountedObjectImpl<IProbe>::RefCount;

 protected:
  // The probes live on the stack, so the last Release must not delete them.
  void DeleteThis() override {}
};

TEST(LazyInterfaceTest, TheFirstAnswerIsKeptAndNotAskedAgain) {
  Probe probe;
  oru::test::FakeServiceContext context;
  context.Provide(IProbe::iid, &probe);
  std::atomic<uintptr_t> slot{bl::kSlotNotAsked};
  oru::IObject* first = bl::GetOptionalInterfaceLazy(context, slot, IProbe::iid);
  EXPECT_EQ(first, static_cast<oru::IObject*>(static_cast<IProbe*>(&probe)));
  EXPECT_EQ(oru::LazyObjectPtr::GetOrCreate(context, slot, IProbe::iid), first);
  EXPECT_EQ(context.Lookups(), 1u);
  EXPECT_EQ(probe.RefCount(), 2u);  // the owner's and the slot's
  // The slot is a bare integer that releases nothing by itself, so the test gives back the
  // reference it holds.
  first->Release();
}

TEST(LazyInterfaceTest, AMissingInterfaceLeavesANullSlotThatIsNotAskedAgain) {
  oru::test::FakeServiceContext context;
  std::atomic<uintptr_t> slot{bl::kSlotNotAsked};
  EXPECT_EQ(bl::GetOptionalInterfaceLazy(context, slot, IProbe::iid), nullptr);
  // Zero means asked and not found, which has to differ from kSlotNotAsked or a missing interface
  // would be looked up on every call.
  EXPECT_EQ(slot.load(), 0u);
  Probe probe;
  context.Provide(IProbe::iid, &probe);  // too late: the answer is kept
  EXPECT_EQ(bl::GetOptionalInterfaceLazy(context, slot, IProbe::iid), nullptr);
  EXPECT_EQ(context.Lookups(), 1u);
  EXPECT_EQ(probe.RefCount(), 1u);
}

TEST(LazyInterfaceTest, TwoThreadsAtOncePublishOneAnswer) {
  Probe probe;
  oru::test::FakeServiceContext context;
  context.Provide(IProbe::iid, &probe);
  // Both lookups are under way before either answer is published.
  std::latch both_asking(2);
  // The hook runs inside the lookup and holds each thread until the other arrives. The latch
  // counts exactly two: if one thread skipped its lookup, the other would wait forever.
  context.SetLookupHook([&] { both_asking.arrive_and_wait(); });
  std::atomic<uintptr_t> slot{bl::kSlotNotAsked};
  oru::IObject* answers[2] = {};
  std::thread first([&] { answers[0] = bl::GetOptionalInterfaceLazy(context, slot, IProbe::iid); });
  std::thread second([&] { answers[1] = bl::GetOptionalInterfaceLazy(context, slot, IProbe::iid); });
  first.join();
  second.join();
  EXPECT_EQ(context.Lookups(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(reinterpret_cast<oru::IObject*>(slot.load()), answers[0]);
  // The loser's reference went back: the owner's and the slot's remain.
  EXPECT_EQ(probe.RefCount(), 2u);
  answers[0]->Release();
}

}  // namespace
