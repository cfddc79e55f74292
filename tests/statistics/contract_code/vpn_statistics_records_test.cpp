#include "statistics/public/vpn_statistics_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "oru_host/storage/binary_serializer.h"

namespace statistics::vpn {
namespace {

const oru::SerObjDescriptor* Published(oru::types::serid_t serid) {
  for (const oru::SerDescriptorPublication* p = oru::FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    if (p->descriptor() != nullptr && p->descriptor()->serid == serid) return p->descriptor();
  }
  return nullptr;
}

std::vector<std::string> Names(const oru::SerObjDescriptor* d) {
  std::vector<std::string> names;
  for (const oru::SerFieldDescriptor* f = d->fields; !f->is_end(); ++f) names.emplace_back(f->name);
  return names;
}

TEST(VpnStatisticsRecordsTest, DescriptorsInSerialisationOrder) {
  const struct {
    uint32_t serid;
    const char* name;
    std::vector<std::string> fields;
  } cases[] = {
      {0x39330A44, "PingStatistics", {"id", "localization", "localizationCustomization"}},
      {0x369F1306,
       "SettingsStatistics",
       {"reconnectionModification", "urlActions", "wiFiActions", "adaptiveActions", "vulnerableWifiNotification",
        "localization", "localizationCustomization"}},
      {0x92D8B6DF, "UrlAction", {"connectionMode", "modificationType", "url", "country"}},
      {0xF7339CCB,
       "WiFiAction",
       {"modificationType", "connectionMode", "networkSecurityType", "networkType", "ssid", "networkId", "country"}},
      {0x738ED8D2, "AdaptiveAction", {"scenario", "modificationType", "connectionMode", "country"}},
      {0x6AE0AB8C,
       "AdaptiveScenarioStatistics",
       {"scenario", "connectionMode", "userAction", "exitCountry", "trigger", "triggerId", "localization",
        "localizationCustomization"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const oru::SerObjDescriptor* d = Published(c.serid);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, c.name);
    EXPECT_EQ(Names(d), c.fields);
  }
  const oru::SerObjDescriptor* settings = Published(0x369F1306);
  EXPECT_EQ(settings->fields[1].type, 0x92D8B6DFu);
  EXPECT_EQ(settings->fields[1].flags, 0x12000u);
  const oru::SerObjDescriptor* wifi = Published(0xF7339CCB);
  EXPECT_EQ(wifi->fields[5].size, 32u);
  EXPECT_EQ(wifi->fields[6].size, 2u);
  EXPECT_EQ(wifi->fields[6].flags, 0x4000u);
}

TEST(VpnStatisticsRecordsTest, SettingsWithEmptyVectorsGoThroughTheBinarySerializerAndBack) {
  oru::test::FakeMetaInfoProvider meta;
  oru::test::CountingAllocator allocator;
  SettingsStatistics settings;
  settings.reconnectionModification = 3;
  settings.vulnerableWifiNotification = 7;
  settings.localization = "en-US";
  settings.localizationCustomization = "custom";
  const oru::SerObjDescriptor* d = Published(0x369F1306);

  std::vector<uint8_t> bytes;
  ASSERT_EQ(oru_host::binary_format::Write(&settings, d, &meta, &bytes), 0);
  // The fields in the order of the table, not of the structure.
  const std::string text(bytes.begin(), bytes.end());
  size_t last = 0;
  for (const std::string& name : Names(d)) {
    const size_t at = text.find(name, last);
    ASSERT_NE(at, std::string::npos) << name;
    last = at + name.size();
  }

  SettingsStatistics back;
  back.urlActions.resize(1);
  ASSERT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &back, d, &meta, &allocator), 0);
  EXPECT_EQ(back.reconnectionModification, 3u);
  EXPECT_TRUE(back.urlActions.empty());
  EXPECT_TRUE(back.wiFiActions.empty());
  EXPECT_TRUE(back.adaptiveActions.empty());
  EXPECT_EQ(back.vulnerableWifiNotification, 7u);
  EXPECT_STREQ(back.localization.c_str(), "en-US");
  EXPECT_STREQ(back.localizationCustomization.c_str(), "custom");
}

TEST(VpnStatisticsRecordsTest, ActionsAndCountryCodesRoundTrip) {
  oru::test::FakeMetaInfoProvider meta;
  oru::test::CountingAllocator allocator;
  SettingsStatistics settings;
  WiFiAction wifi;
  wifi.ssid = u"cafe";
  wifi.networkId[31] = 0xAB;
  wifi.country[0] = 'D';
  wifi.country[1] = 'E';
  settings.wiFiActions.push_back(wifi);
  const oru::SerObjDescriptor* d = Published(0x369F1306);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(oru_host::binary_format::Write(&settings, d, &meta, &bytes), 0);
  SettingsStatistics back;
  ASSERT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &back, d, &meta, &allocator), 0);
  ASSERT_EQ(back.wiFiActions.size(), 1u);
  EXPECT_EQ(back.wiFiActions[0].ssid, oru::string16_t(u"cafe"));
  EXPECT_EQ(back.wiFiActions[0].networkId[31], 0xAB);
  EXPECT_EQ(std::memcmp(back.wiFiActions[0].country, "DE", 2), 0);
}

TEST(VpnStatisticsRecordsTest, DefaultsAndTheFixedCountryTable) {
  const WiFiAction wifi;
  EXPECT_TRUE(std::all_of(std::begin(wifi.networkId), std::end(wifi.networkId), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(wifi.country[0], 0);
  EXPECT_EQ(wifi.country[1], 0);
  EXPECT_EQ(wifi.modificationType, 0u);
  EXPECT_TRUE(wifi.ssid.empty());
  const UrlAction url;
  EXPECT_EQ(url.country[0] | url.country[1], 0);

  const oru::SerVectorHelper* helper = CountryCodeHelper();
  UrlAction action;
  uint32_t count = 0;
  void* element = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(helper->resize(action.country, 3), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(helper->resize(action.country, 2), 0);
  EXPECT_EQ(helper->size(action.country, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(helper->at(action.country, 1, &element), 0);
  EXPECT_EQ(element, &action.country[1]);
  EXPECT_EQ(helper->at(action.country, 2, &element), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(helper->at(action.country, 0, nullptr), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(helper->element_size(&size), 0);
  EXPECT_EQ(size, 1u);
}

}  // namespace
}  // namespace statistics::vpn
