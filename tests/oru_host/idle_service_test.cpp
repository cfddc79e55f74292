#include "oru_host/simulations/idle_service.h"

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace {

TEST(IdleServiceTest, AnswersItsClassIdWithTheIdleStateOrTheChosenFailure) {
  const auto locator = oru_host::CreateMinimalLocator();
  const auto service = oru_host::CreateIdleService();
  ASSERT_EQ(oru_host::RegisterIdleService(*locator, *service), oru::sOk);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(IIdleService::iid, kIdleServiceClassId, &raw), oru::sOk);
  oru::objptr_t<IIdleService> idle(static_cast<IIdleService*>(raw));

  bool answer = true;
  EXPECT_EQ(idle->IsIdle(&answer), oru::sOk);
  EXPECT_FALSE(answer);
  service->SetIdle(true);
  EXPECT_EQ(idle->IsIdle(&answer), oru::sOk);
  EXPECT_TRUE(answer);
  EXPECT_EQ(idle->IsIdle(nullptr), oru::eInvalidArgument);
  service->Fail(static_cast<oru::result_t>(0x80000001));
  answer = false;
  EXPECT_EQ(idle->IsIdle(&answer), static_cast<oru::result_t>(0x80000001));
  EXPECT_FALSE(answer) << "a failure leaves the answer";
  service->Fail(oru::sOk);
  EXPECT_EQ(idle->IsIdle(&answer), oru::sOk);
  idle.reset();
  locator->Clear();
}

}  // namespace
