#include "runtime/static_init_serids.h"

#include <gtest/gtest.h>

#include <set>

namespace oru::serids {
namespace {

TEST(StaticInitSeridsTest, HundredDistinctNonZeroIds) {
  const std::set<serid_t> distinct(std::begin(kAll), std::end(kAll));
  EXPECT_EQ(std::size(kAll), 100u);
  EXPECT_EQ(distinct.size(), 100u);
  EXPECT_EQ(distinct.count(0), 0u);
}

TEST(StaticInitSeridsTest, NamedIds) {
  EXPECT_EQ(kAgreements, 0x622A2C22u);
  EXPECT_EQ(kAgreementFact, 0xB15ACD43u);
  EXPECT_EQ(kVersion, 0xC88CCA80u);
  EXPECT_EQ(kOs, 0x00D3C2F5u);
  EXPECT_EQ(kVerdictInfo, 0x7359C185u);
  EXPECT_EQ(statistics::kCommonInfo, 0x8D6DC852u);
  EXPECT_EQ(updates::kCommonInfo, 0xE3FEC83Fu);
  EXPECT_EQ(kBusyUserDetectedActivity, 0x5EBF7B7Eu);
}

}  // namespace
}  // namespace oru::serids
