#include "common/statistics_sender.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "platform_utils/module_tracer_scope.h"
#include "runtime/exception.h"
#include "statistics/public/vpn_statistics_records.h"

namespace statistics {

// A type whose descriptor nobody published.
struct UnpublishedRecord {
  uint32_t value = 0;
};
ORU_SER_OBJECT(UnpublishedRecord, 0x6C1E0F01);  // an id nothing publishes

namespace {

class StatisticsSenderTest : public ::testing::Test {
 protected:
  StatisticsSenderTest() : m_checker(&m_transport), m_trace_scope(&m_tracer) {
    m_locator.Provide(IStatisticsSendChecker::iid, &m_checker);
    m_locator.Provide(IMetaInfoProvider::iid, &m_meta);
  }

  oru::test::MemoryTracer m_tracer;
  oru::test::RecordingStatisticsTransport m_transport;
  oru::test::ScriptedSendChecker m_checker;
  oru::test::FakeMetaInfoProvider m_meta;
  oru::test::FakeServiceLocator m_locator;
  oru::test::ScopedModuleTracer m_trace_scope;
};

TEST_F(StatisticsSenderTest, AsksOnceAndSendsTheStructureByItsDescriptor) {
  {
    StatisticsSender sender(&m_locator);
    vpn::PingStatistics ping;
    ping.id = "install-1";
    EXPECT_EQ(sender.Send(ping), 0);
    ping.id = "install-2";
    EXPECT_EQ(sender.Send(ping), 0);
  }
  EXPECT_EQ(m_checker.Asked(), (std::vector<std::string>{"0x39330a44"}));
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].descriptor()->serid, 0x39330A44u);
  EXPECT_EQ(std::string(sent[1].get<vpn::PingStatistics>()->id.c_str()), "install-2");
  EXPECT_EQ(m_transport.RefCount(), 1u);
  EXPECT_EQ(m_tracer.Lines(), (std::vector<oru::test::MemoryTracer::Line>{
                                  {800, "stat_check\tStruct 0x39330a44, NeedToSend returned 0x00000000"}}));
}

TEST_F(StatisticsSenderTest, RefusedMissingCheckerAndMissingDescriptor) {
  m_checker.SetAnswer("0x39330a44", 1);
  StatisticsSender refused(&m_locator);
  EXPECT_EQ(refused.Send(vpn::PingStatistics{}), 1);
  EXPECT_EQ(refused.Send(vpn::PingStatistics{}), 1);
  EXPECT_EQ(m_checker.Asked().size(), 1u);

  StatisticsSender undescribed(&m_locator);
  EXPECT_EQ(undescribed.Send(UnpublishedRecord{}), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(m_transport.SentCount(), 0u);

  m_locator.Provide(IStatisticsSendChecker::iid, nullptr);
  StatisticsSender without_checker(&m_locator);
  EXPECT_EQ(without_checker.Send(vpn::PingStatistics{}), 1);

  const auto lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (oru::test::MemoryTracer::Line{800, "stat_check\tStruct 0x39330a44, NeedToSend returned 0x00000001"}));
  EXPECT_EQ(lines[1].text, "stat_check\tStruct 0x6c1e0f01, NeedToSend returned 0x00000000");
  EXPECT_EQ(lines[2], (oru::test::MemoryTracer::Line{
                          300, "stat_check\tStruct 0x39330a44, failed to get IStatisticsSendChecker 0x80000001"}));
}

TEST_F(StatisticsSenderTest, TheModulesOwnDescriptorComesFirst) {
  const oru::SerObjDescriptor* own = oru::SerObjTraits<vpn::PingStatistics>::descriptor;
  ASSERT_NE(own, nullptr);
  oru::test::FakeServiceLocator bare;  // no meta-information provider at all
  EXPECT_EQ(LookUpDescriptor(&bare, 0x39330A44), own);
  EXPECT_EQ(LookUpDescriptor(&m_locator, 0x39330A44), own);
  EXPECT_EQ(LookUpDescriptor(&bare, 0x6C1E0F01), nullptr) << "nothing published it, nobody knows it";
}

}  // namespace
}  // namespace statistics
