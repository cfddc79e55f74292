/*
 * Registers a bases info provider with a locator, then plays its client: the client reads through
 * the interface it got by class id, while the test steers the same object through its own setters.
 * The setters change what the next read answers, and a chosen failure then replaces both answers.
 */
#include "oru_host/simulations/bases_info_provider.h"

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace {

TEST(BasesInfoProviderTest, AnswersItsClassIdWithTheSetTypeAndLastUpdateOrTheChosenFailure) {
  const auto locator = oru_host::CreateMinimalLocator();
  const auto provider = oru_host::CreateBasesInfoProvider();
  ASSERT_EQ(oru_host::RegisterBasesInfoProvider(*locator, *provider), oru::sOk);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(IAVBasesInfoProvider2::iid, kBasesInfoProviderClassId, &raw), oru::sOk);
  oru::objptr_t<IAVBasesInfoProvider2> info(static_cast<IAVBasesInfoProvider2*>(raw));

  // Both outputs start at other values; the 5 in lastUpdate has to become 0, which shows the call
  // really wrote it.
  uint32_t type = 7;
  BasesStatus status;
  status.lastUpdate = 5;
  EXPECT_EQ(info->GetBasesSetType(&type), oru::sOk);
  EXPECT_EQ(type, kBasesSetFull);
  EXPECT_EQ(info->GetBasesStatus(&status), oru::sOk);
  EXPECT_EQ(status.lastUpdate, 0u) << "no update yet";

  provider->SetBasesSetType(kBasesSetReduced);
  provider->SetLastUpdate(132'539'328'000'000'000);
  EXPECT_EQ(info->GetBasesSetType(&type), oru::sOk);
  EXPECT_EQ(type, kBasesSetReduced);
  EXPECT_EQ(info->GetBasesStatus(&status), oru::sOk);
  EXPECT_EQ(status.lastUpdate, 132'539'328'000'000'000u);

  EXPECT_EQ(info->GetBasesSetType(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(info->GetBasesStatus(nullptr), oru::eInvalidArgument);
  // Set last, because from here on valid pointers get this code too.
  provider->Fail(static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(info->GetBasesSetType(&type), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(info->GetBasesStatus(&status), static_cast<oru::result_t>(0x80000063));
  info.reset();
  locator->Clear();
}

}  // namespace
