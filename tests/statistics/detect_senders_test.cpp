#include "statistics/detect_senders.h"

#include <gtest/gtest.h>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/statistics_transport_doubles.h"
#include "statistics/test_sources.h"

namespace statistics {
namespace {

TEST(DetectSendersTest, TheTransportTableHasTwoRows) {
  EXPECT_EQ(FindDetectSender(u"httpscan"), DetectSender::kWav);
  EXPECT_EQ(FindDetectSender(u"pdm"), DetectSender::kPdm);
  for (const char16_t* other : {u"ids", u"bss", u"", u"httpscan2"}) {
    EXPECT_EQ(FindDetectSender(other), DetectSender::kNone);
  }
}

TEST(DetectSendersTest, TheWebTrafficRecordFromADetection) {
  struct Case {
    const char16_t* host_ip;
    uint32_t v4;
    uint8_t v6_first;
  };
  for (const Case c : {Case{u"10.1.2.3", 0x0A010203, 0}, Case{u"fe80::1", 0, 0xFE}, Case{u"site.test", 0, 0},
                       Case{u"", 0, 0}}) {
    cStatDetectInfo info;
    info.detectStatus = 6;
    info.threatName = u"HEUR:Trojan.Test";
    info.fileType = 0x101;
    info.hostIp = c.host_ip;
    info.topObjectName = u"https://site.test/a";
    info.relatedTime = FileTimeToBelvokDateTime(132'696'144'000'000'000ull);
    DnxWavDetectInfo record;
    ASSERT_EQ(FillWavDetectInfo(info, &record), 0);
    EXPECT_EQ(record.version, 8);
    EXPECT_EQ(record.flags, 1);
    EXPECT_EQ(std::string(record.verdict.c_str()), "HEUR:Trojan.Test");
    EXPECT_EQ(record.object_type, 0x01);
    EXPECT_FALSE(record.object_is_pe);
    EXPECT_EQ(record.url, u"https://site.test/a");
    EXPECT_EQ(record.host_ip, c.v4);
    EXPECT_EQ(record.host_ipv6[0], c.v6_first);
    EXPECT_EQ(record.verdict_info.last_base_update_time, 132'696'144'000'000'000ull);
  }
  cStatDetectInfo pe;
  pe.detectStatus = 5;
  pe.fileType = 1;
  DnxPdmDetectInfo pdm;
  ASSERT_EQ(FillPdmDetectInfo(pe, &pdm), 0);
  EXPECT_EQ(pdm.version, 6);
  EXPECT_EQ(pdm.flags, 0);
  EXPECT_TRUE(pdm.object_is_pe);
}

TEST(DetectSendersTest, RelatedTimeRoundTripsAndKeepsItsMarks) {
  EXPECT_EQ(FileTimeToBelvokDateTime(0), 0u);
  EXPECT_EQ(FileTimeToBelvokDateTime(~uint64_t{0}), ~uint64_t{0});
  const uint64_t ft = 132'696'144'000'000'000ull;
  EXPECT_EQ(FileTimeToBelvokDateTime(ft), (ft + 504'911'232'000'000'000ull) * 10);
  EXPECT_EQ(TicksToMicroseconds(FileTimeToBelvokDateTime(ft)), ft);
}

class ThreatSendTest : public ::testing::Test {
 protected:
  ThreatSendTest() {
    locator.Provide(IStatisticsSendChecker::iid, &checker);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    script.version = u"10";
    provider.Refresh();
  }
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeServiceLocator locator;
  test::ScriptedSources::Script script;
  ProductInfoProvider provider{std::make_unique<test::ScriptedSources>(&script)};
};

TEST_F(ThreatSendTest, ByTaskTypeAndOnlyForDetectionRecords) {
  cStatDetectInfo info;
  info.objectSize = 5;
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"httpscan", info), 0);
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"pdm", info), 0);
  ASSERT_EQ(transport.SentCount(), 2u);
  const auto sent = transport.Sent();
  ASSERT_NE(sent[0].get<DnxWavDetectInfo>(), nullptr);
  EXPECT_FALSE(sent[0].get<DnxWavDetectInfo>()->hdr.os_version.empty());
  ASSERT_NE(sent[1].get<DnxPdmDetectInfo>(), nullptr);
  EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"0x38273a6f", "0x502008a8"}));

  cStatObjectInfo not_detect;
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"httpscan", not_detect), static_cast<oru::result_t>(0x80000042));
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"ids", info), static_cast<oru::result_t>(0x80000042));
  checker.SetAnswer("0x38273a6f", 1);
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"httpscan", info), static_cast<oru::result_t>(0x80000042));
  transport.SetAnswer(static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(SendThreatRecord(&locator, provider, u"pdm", info), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(transport.SentCount(), 3u);
}

TEST(DetectSendersTest, RecordsAnswerTheStructureProtocol) {
  cStatDetectInfo detect;
  cStatObjectInfo object;
  EXPECT_EQ(detect.GetSerId(), kStatDetectInfoId);
  EXPECT_TRUE(detect.IsBasedOn(kStatObjectInfoId));
  EXPECT_TRUE(detect.IsBasedOn(0xFFFFFFFF));
  EXPECT_FALSE(object.IsBasedOn(kStatDetectInfoId));
  detect.threatName = u"T";
  detect.topObjectName = u"top";
  cStatDetectInfo copy;
  EXPECT_EQ(copy.Assign(&detect, true, false), 0);
  EXPECT_EQ(copy.topObjectName, u"top");
  EXPECT_EQ(copy.Assign(&object, true, false), static_cast<oru::result_t>(0x800000C0));
}

}  // namespace
}  // namespace statistics
