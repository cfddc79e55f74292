#include "statistics/error_watch_sender.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "platform_utils/module_tracer_scope.h"
#include "statistics/test_sources.h"
#include "win32/system/clock.h"

namespace statistics {
namespace {

using error_watch::ProductErrorInfo;

constexpr uint64_t kStart = 132539328000000000ull;

class ErrorWatchSenderTest : public ::testing::Test {
 protected:
  ErrorWatchSenderTest()
      : m_clock(kStart), m_clock_scope(m_clock), m_checker(&m_transport), m_trace_scope(&m_tracer) {
    m_locator.Provide(IStatisticsSendChecker::iid, &m_checker);
    m_locator.Provide(IMetaInfoProvider::iid, &m_meta);
    m_provider = std::make_shared<ProductInfoProvider>(std::make_unique<test::ScriptedSources>(&m_script));
    m_provider->Refresh();
  }

  oru::result_t PostError(uint32_t detail) {
    updates::ErrorInfo record;
    record.error_type = 7;
    record.error_detail = detail;
    return PostWithFunctor(*m_sender, record);
  }
  std::vector<uint32_t> SentDetails() const {
    std::vector<uint32_t> details;
    for (const auto& sent : m_transport.Sent()) details.push_back(sent.get<ProductErrorInfo>()->error_info.error_detail);
    return details;
  }
  size_t CountLines(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : m_tracer.Lines()) n += line.text == text ? 1 : 0;
    return n;
  }

  win32::ManualClock m_clock;
  win32::ScopedClockOverride m_clock_scope;
  oru::test::MemoryTracer m_tracer;
  oru::test::RecordingStatisticsTransport m_transport;
  oru::test::ScriptedSendChecker m_checker;
  oru::test::FakeMetaInfoProvider m_meta;
  oru::test::FakeServiceLocator m_locator;
  oru::test::ScopedModuleTracer m_trace_scope;
  test::ScriptedSources::Script m_script;
  std::shared_ptr<ProductInfoProvider> m_provider;
  std::unique_ptr<ErrorWatchSender> m_sender;
};

TEST_F(ErrorWatchSenderTest, CacheFillsToItsLimitThenEverythingLeavesInArrivalOrder) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, false);
  for (uint32_t i = 0; i < 999; ++i) ASSERT_EQ(PostError(i), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(PostError(999), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(m_sender->CachedCount(), 1000u);
  EXPECT_EQ(m_transport.SentCount(), 0u);

  EXPECT_EQ(PostError(1000), 0);
  EXPECT_EQ(m_sender->CachedCount(), 0u);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i <= 1000; ++i) expected.push_back(i);
  EXPECT_EQ(SentDetails(), expected);
  EXPECT_EQ(CountLines("Cache limit is reached but sending is not enabled yet, send Error Watch statistic as-is"), 1u);
  EXPECT_EQ(CountLines("Going to send 1000 Error Watch statistic items"), 1u);

  // From now on every item goes at once.
  EXPECT_EQ(PostError(1001), 0);
  EXPECT_EQ(m_sender->CachedCount(), 0u);
  const auto sent = m_transport.Sent();
  EXPECT_EQ(sent.back().get<ProductErrorInfo>()->version, 5);
  EXPECT_EQ(m_checker.Asked().front(), "ErrorWatch");
}

TEST_F(ErrorWatchSenderTest, RefusedItemsAreNeitherBuiltNorCached) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, false);
  m_checker.SetAnswer("ErrorWatch", 1);
  EXPECT_EQ(PostError(1), static_cast<oru::result_t>(0x80000042));
  EXPECT_EQ(m_sender->CachedCount(), 0u);
  EXPECT_EQ(m_transport.SentCount(), 0u);
}

TEST_F(ErrorWatchSenderTest, EnablingSendsTheCacheOnceWithTheTimeOfSending) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, false);
  ASSERT_EQ(PostError(1), static_cast<oru::result_t>(0x8000004B));
  ASSERT_EQ(PostError(2), static_cast<oru::result_t>(0x8000004B));
  ASSERT_EQ(PostError(3), static_cast<oru::result_t>(0x8000004B));
  m_clock.Advance(60'000);
  // The checker is asked again for each cached item; a second enabling finds
  // nothing left to send.
  const std::vector<std::string> asked_before = m_checker.Asked();
  m_sender->EnableSending();
  m_sender->EnableSending();
  EXPECT_EQ(SentDetails(), (std::vector<uint32_t>{1, 2, 3}));
  for (const auto& sent : m_transport.Sent())
    EXPECT_EQ(sent.get<ProductErrorInfo>()->common_info.date_time, kStart + 60'000ull * 10'000ull);
  EXPECT_EQ(m_checker.Asked().size(), asked_before.size() + 3);
  EXPECT_EQ(CountLines("Sent cached statistics via DNX transport with result 0x00000000"), 3u);
}

TEST_F(ErrorWatchSenderTest, CachedItemsThenRefusedAreDropped) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, false);
  ASSERT_EQ(PostError(1), static_cast<oru::result_t>(0x8000004B));
  m_checker.SetAnswer("ErrorWatch", 1);
  m_sender->EnableSending();
  EXPECT_EQ(m_transport.SentCount(), 0u);
  EXPECT_EQ(CountLines("Cached statistics item send skipped according to Dnx decision"), 1u);
  EXPECT_EQ(m_sender->CachedCount(), 0u);
}

TEST_F(ErrorWatchSenderTest, ItemsCarryTheCommonPart) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, true);
  ASSERT_EQ(PostError(9), 0);
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& common = sent[0].get<ProductErrorInfo>()->common_info;
  EXPECT_STREQ(common.os_version.c_str(), "10 Home x64 Edition");
  EXPECT_STREQ(common.product_localization.c_str(), "en-US");
  ASSERT_EQ(common.machine_id.size(), 16u);
  EXPECT_EQ(common.machine_id[0], 0x01);
  EXPECT_EQ(common.date_time, kStart);

  m_transport.SetAnswer(static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(PostError(10), static_cast<oru::result_t>(0x8000004B));
}

TEST_F(ErrorWatchSenderTest, DumpsAndUrlChanges) {
  m_sender = std::make_unique<ErrorWatchSender>(&m_locator, m_provider, false);
  error_watch::DumpInfo dump;
  dump.dump_type = 2;
  dump.fault_process_name = u"svc";
  EXPECT_EQ(m_sender->SendProductDumpInfo(dump), 0);
  auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* info = sent[0].get<error_watch::ProductDumpInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->version, 1);
  EXPECT_EQ(info->dump_info.dump_type, 2u);
  EXPECT_EQ(info->common_info.date_time, kStart);
  EXPECT_EQ(m_checker.Asked().back(), "0x43bd1e8b");

  m_transport.SetAnswer(static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(m_sender->SendProductDumpInfo(dump), static_cast<oru::result_t>(0x8000004B));
  m_checker.SetAnswer("0x43bd1e8b", 1);
  EXPECT_EQ(m_sender->SendProductDumpInfo(dump), static_cast<oru::result_t>(0x80000042));

  error_watch::UserUrlChange change;
  change.url = u"https://example.test/";
  change.editAction = 2;
  change.urlAction = 3;
  change.inBases = true;
  EXPECT_EQ(m_sender->SendUserUrlChange(change), static_cast<oru::result_t>(0x80000042));  // the failing transport
  m_transport.SetAnswer(0);
  EXPECT_EQ(m_sender->SendUserUrlChange(change), 0);
  m_checker.SetAnswer("0xd02eec5e", 1);
  EXPECT_EQ(m_sender->SendUserUrlChange(change), 0);
  EXPECT_EQ(m_checker.Asked().back(), "0xd02eec5e");
  EXPECT_EQ(CountLines("Try send url change stat: url: https://example.test/, edit: 2, action: 3, in bases: 1"), 3u);
}

}  // namespace
}  // namespace statistics
