#include "device_modes/structured_feature_usage_helper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device_modes/decider_doubles.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"

namespace device_modes {
namespace {

using statistics::feature_usage::IFeatureUsageStatistics;

class StructuredFeatureUsageHelperTest : public ::testing::Test {
 protected:
  StructuredFeatureUsageHelperTest() {
    locator.Provide(IFeatureUsageStatistics::iid, static_cast<IFeatureUsageStatistics*>(&usage));
  }
  size_t Asked() const {
    size_t n = 0;
    for (const auto& r : locator.Requests()) n += r.iid == IFeatureUsageStatistics::iid ? 1 : 0;
    return n;
  }
  bool Send(StructuredFeatureUsageHelper& helper, const char16_t* action) {
    return helper.SendSettingsStatistic(oru::string16_t(u"GameMode"), oru::string16_t(action),
                                        oru::anydescrptr_holder_t<>());
  }

  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer;
  test::FeatureUsageDouble usage;
};

TEST_F(StructuredFeatureUsageHelperTest, WithoutTheStatisticsComponentNothingIsSentAndTheLocatorIsAskedOnce) {
  locator.Provide(IFeatureUsageStatistics::iid, nullptr);
  StructuredFeatureUsageHelper helper(&locator, &tracer, u"GameMode");
  EXPECT_FALSE(helper.IsAvailable());
  EXPECT_FALSE(helper.IsAvailable());
  EXPECT_FALSE(Send(helper, u"activated"));
  helper.FinishStatistics();
  EXPECT_EQ(Asked(), 1u);
}

TEST_F(StructuredFeatureUsageHelperTest, SendsThroughOneControlForTheFeatureAndFinishes) {
  StructuredFeatureUsageHelper helper(&locator, &tracer, u"DndMode");
  EXPECT_TRUE(Send(helper, u"turnedOn"));
  helper.FinishStatistics();
  EXPECT_EQ(usage.features, (std::vector<std::string>{"DndMode"}));
  EXPECT_EQ(usage.Journal(), (std::vector<std::string>{"GameMode/turnedOn", "finish"}));
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    traced = traced || line.text == "Sending settings statistic -- source = GameMode, action = turnedOn";
  }
  EXPECT_TRUE(traced);
}

TEST_F(StructuredFeatureUsageHelperTest, AFailedAddIsTracedAndAnsweredFalseAndTheControlStaysInUse) {
  StructuredFeatureUsageHelper helper(&locator, &tracer, u"GameMode");
  usage.add_result = oru::eUnexpected;
  EXPECT_FALSE(Send(helper, u"activated"));
  bool traced = false;
  for (const auto& line : tracer.Lines()) traced = traced || line.text.find("structured_feature_usage_helper") != std::string::npos;
  EXPECT_TRUE(traced);
  usage.add_result = oru::sOk;
  EXPECT_TRUE(Send(helper, u"activated"));
  EXPECT_EQ(usage.features.size(), 1u);
}

TEST_F(StructuredFeatureUsageHelperTest, AFailedCreationThrowsAndTheNextCallTriesAgain) {
  StructuredFeatureUsageHelper helper(&locator, &tracer, u"GameMode");
  usage.create_result = oru::eUnexpected;
  try {
    helper.IsAvailable();
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 66u);
  }
  EXPECT_FALSE(Send(helper, u"activated")) << "the exception is handled inside the send";
  usage.create_result = oru::sOk;
  EXPECT_TRUE(helper.IsAvailable());
  EXPECT_EQ(usage.features.size(), 3u);
}

TEST_F(StructuredFeatureUsageHelperTest, ThreadsAskingAtOnceMakeOneControl) {
  StructuredFeatureUsageHelper helper(&locator, &tracer, u"GameMode");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&helper] { EXPECT_TRUE(helper.IsAvailable()); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(usage.features.size(), 1u);
}

}  // namespace
}  // namespace device_modes
