/*
 * Drives SendWifiSettingsStatistics with doubles for the transport, the send checker and the
 * environment, and looks at what reaches the transport. The locator hands these doubles to the
 * function, while the tracer is passed directly. Control runs from the region check through the
 * checker's answer to the transport, and the tests let it end at each of these three points. A
 * last test reads the descriptor of SettingsStatistics and pins the order of its fields.
 */
#include "network/wifi_settings_statistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "runtime/exception.h"
#include "runtime/serialize_helper.h"

namespace network {
namespace {

using statistics::vpn::SettingsStatistics;

// The checker keeps the address of the transport, so the transport is declared before it. The
// locator is declared last and so is destroyed first, before the doubles registered with it.
class WifiSettingsStatisticsTest : public ::testing::Test {
 protected:
  WifiSettingsStatisticsTest() : checker(&transport) {
    locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IEnvironment::iid, &environment);
    // One variable feeds two fields of the record: "de-DE-x1" is expected back as localization
    // "de-DE" and localizationCustomization "x1", so the cut falls at the second hyphen.
    environment.SetVariable(u"Localization", u"de-DE-x1");
  }

  WifiActionDecision Decision(const char* region, bool weak) {
    WifiActionDecision decision;
    decision.region = oru::string8_t(region);
    if (weak) decision.weakness = wifi_weakness::kPopularSsid;
    return decision;
  }

  oru::test::MemoryTracer tracer;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator locator;
};

TEST_F(WifiSettingsStatisticsTest, OneWifiActionGoesOutUnderItsName) {
  struct Case {
    const char* region;
    bool weak;
    uint8_t country[2];
    uint32_t security;
  };
  // A weakness gives networkSecurityType 1 and its absence gives 2. An empty region is accepted
  // and leaves both country bytes zero, whereas "de" fills them with its two letters.
  const Case cases[] = {{"de", true, {'d', 'e'}, 1}, {"", false, {0, 0}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    // Both cases share one transport, so the test compares the growth of the count and reads the
    // newest entry.
    const size_t before = transport.SentCount();
    ASSERT_EQ(SendWifiSettingsStatistics(&locator, &tracer, oru::string16_t(u"cafe"), Decision(c.region, c.weak)), 0);
    ASSERT_EQ(transport.SentCount(), before + 1);
    const auto sent = transport.Sent().back();
    EXPECT_EQ(sent.descriptor()->serid, 0x369F1306u);
    const SettingsStatistics* record = sent.get<SettingsStatistics>();
    ASSERT_EQ(record->wiFiActions.size(), 1u);
    const statistics::vpn::WiFiAction& action = record->wiFiActions[0];
    EXPECT_EQ(action.modificationType, 8u);
    EXPECT_EQ(action.connectionMode, 2u);
    EXPECT_EQ(action.networkType, 2u);
    EXPECT_EQ(action.networkSecurityType, c.security);
    EXPECT_TRUE(action.ssid == oru::string16_t(u"cafe"));
    EXPECT_EQ(action.country[0], c.country[0]);
    EXPECT_EQ(action.country[1], c.country[1]);
    const uint8_t zero[32] = {};
    EXPECT_EQ(std::memcmp(action.networkId, zero, 32), 0);
    EXPECT_TRUE(record->urlActions.empty());
    EXPECT_TRUE(record->adaptiveActions.empty());
    EXPECT_EQ(record->reconnectionModification, 0u);
    EXPECT_EQ(std::string(record->localization.c_str()), "de-DE");
    EXPECT_EQ(std::string(record->localizationCustomization.c_str()), "x1");
  }
  // The checker is asked by serid written as lower-case hex text, once per send.
  EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"0x369f1306", "0x369f1306"}));
}

// A three-letter region does not fit the two country bytes and throws before the checker is asked.
// A checker answer of 1 comes back as 0x8000006B with nothing sent, while a transport error is
// returned unchanged and also traced at level 300.
TEST_F(WifiSettingsStatisticsTest, ALongRegionIsRefusedAndADeclinedRecordIsNotInitialized) {
  EXPECT_THROW(SendWifiSettingsStatistics(&locator, &tracer, oru::string16_t(u"cafe"), Decision("deu", false)),
               oru::CheckFailedException);
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_TRUE(checker.Asked().empty());

  checker.SetAnswer("0x369f1306", 1);
  EXPECT_EQ(SendWifiSettingsStatistics(&locator, &tracer, oru::string16_t(u"cafe"), Decision("de", false)),
            static_cast<oru::result_t>(0x8000006B));
  EXPECT_EQ(transport.SentCount(), 0u);

  checker.SetAnswer("0x369f1306", 0);
  transport.SetAnswer(static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(SendWifiSettingsStatistics(&locator, &tracer, oru::string16_t(u"cafe"), Decision("de", false)),
            static_cast<oru::result_t>(0x80000055));
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    traced |= line.level == 300 && line.text.find("stat\tFailed to send statistics via DNX transport") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(WifiSettingsStatisticsTest, TheVulnerableNotificationIsSerialisedAfterTheThreeLists) {
  const oru::SerObjDescriptor* descriptor = oru::SerObjDescriptorImpl<SettingsStatistics>::GetDescriptor();
  ASSERT_NE(descriptor, nullptr);
  std::vector<std::string> names;
  // The field array carries no count; its end is an entry for which is_end() holds.
  for (const oru::SerFieldDescriptor* field = descriptor->fields; !field->is_end(); ++field) {
    names.emplace_back(field->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"reconnectionModification", "urlActions", "wiFiActions",
                                             "adaptiveActions", "vulnerableWifiNotification", "localization",
                                             "localizationCustomization"}));
}

}  // namespace
}  // namespace network
