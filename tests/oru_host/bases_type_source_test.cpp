/*
 * Drives a bases type source with sinks that record what they hear and answer with a code the test
 * picks. A sink subscribes, Fire calls the subscribed sinks and hands back a failure one of them
 * answered, and a sink that has left or was refused hears nothing.
 */
#include "oru_host/simulations/bases_type_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace {

class BasesTypeSink final : public oru::UncountedObjectImpl<IBasesTypeEvents> {
 public:
  oru::result_t OnBasesTypeChanged(const BasesTypeRecord* record, uint32_t kind) override {
    calls.push_back({record->field, kind});
    return answer;
  }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  oru::result_t answer = oru::sOk;

 protected:
  // The sinks live on the stack, so the object base must not delete them.
  void DeleteThis() override {}
};

TEST(BasesTypeSourceTest, SubscribersHearEachChangeUntilTheyLeave) {
  // The sinks outlive the source, which holds them.
  BasesTypeSink first;
  BasesTypeSink second;
  const auto source = oru_host::CreateBasesTypeSource();
  second.answer = static_cast<oru::result_t>(0x80000001);
  IBasesTypeSource* subscription = source.get();
  ASSERT_EQ(subscription->Subscribe(&first), oru::sOk);
  ASSERT_EQ(subscription->Subscribe(&second), oru::sOk);
  EXPECT_EQ(subscription->Subscribe(nullptr), oru::eInvalidArgument);
  BasesTypeRecord record;
  record.field = 7;
  // The first sink answers sOk and the second fails, so the failure of one sink shows in the
  // result.
  EXPECT_EQ(source->Fire(record, 1), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(subscription->Unsubscribe(&second), oru::sOk);
  EXPECT_EQ(subscription->Unsubscribe(&second), oru::eNotFound);
  EXPECT_EQ(source->Fire(record, 3), oru::sOk);
  // The first sink heard kinds 1 and 3; the second left between them and has only 1.
  EXPECT_EQ(first.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1}, {7, 3}}));
  EXPECT_EQ(second.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1}}));
}

}  // namespace

namespace {

TEST(BasesTypeSourceTest, RefusesSubscriptionsOnDemand) {
  BasesTypeSink sink;
  const auto source = oru_host::CreateBasesTypeSource();
  source->RefuseSubscriptions(static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(source->Subscribe(&sink), static_cast<oru::result_t>(0x80000001));
  // With no sink kept, Fire has nobody to fail and answers sOk.
  EXPECT_EQ(source->Fire(BasesTypeRecord(), 1), oru::sOk);
  EXPECT_TRUE(sink.calls.empty());
  source->RefuseSubscriptions(oru::sOk);
  EXPECT_EQ(source->Subscribe(&sink), oru::sOk);
  EXPECT_EQ(source->Unsubscribe(&sink), oru::sOk);
}

}  // namespace
