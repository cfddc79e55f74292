#include "statistics/public/error_record_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/statistics_transport_doubles.h"
#include "statistics/public/statistics_records.h"

namespace statistics {
namespace {

class ErrorRecordSenderTest : public ::testing::Test {
 protected:
  ErrorRecordSenderTest() {
    locator.Provide(IStatisticsSendChecker::iid, &checker);
    locator.Provide(IMetaInfoProvider::iid, &meta);
  }

  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeServiceLocator locator;
};

TEST_F(ErrorRecordSenderTest, TheRecordGoesAtOnceAsAnErrorWatchItem) {
  updates::ErrorInfo record;
  record.error_type = 8;
  record.error_system = 0x8000004A;
  record.error_detail = 2;
  record.error_info = oru::string16_t(u"00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_EQ(PostErrorRecord(&locator, nullptr, nullptr, record), 0);
  EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"ErrorWatch"}));
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* item = sent[0].get<error_watch::ProductErrorInfo>();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->version, 5);
  EXPECT_EQ(item->error_info.error_type, 8u);
  EXPECT_EQ(item->error_info.error_system, 0x8000004Au);
  EXPECT_EQ(item->error_info.error_detail, 2u);
  EXPECT_EQ(std::u16string(item->error_info.error_info.c_str()), u"00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST_F(ErrorRecordSenderTest, WithoutATransportNothingIsSent) {
  checker.SetAnswer("ErrorWatch", 1);
  EXPECT_EQ(PostErrorRecord(&locator, nullptr, nullptr, updates::ErrorInfo()), static_cast<oru::result_t>(0x80000042));
  EXPECT_EQ(transport.SentCount(), 0u);
}

}  // namespace
}  // namespace statistics
