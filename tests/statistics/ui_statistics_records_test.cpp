#include "statistics/public/ui_statistics_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"

namespace statistics::ui {
namespace {

std::vector<std::string> FieldNames(const oru::SerObjDescriptor* d) {
  std::vector<std::string> names;
  for (const oru::SerFieldDescriptor* f = d->fields; !f->is_end(); ++f) names.emplace_back(f->name);
  return names;
}

TEST(UiStatisticsRecordsTest, EachRecordAndPacketIsDescribedInFieldOrder) {
  struct Case {
    const oru::SerObjDescriptor* descriptor;
    uint32_t serid;
    const char* name;
    std::vector<std::string> fields;
  };
  const std::vector<std::string> packet{"common_info", "data"};
  const Case cases[] = {
      {oru::SerObjTraits<PageEvent>::descriptor, 0x7E79E0EA, "PageEvent", {"page_id", "time"}},
      {oru::SerObjTraits<ClickEvent>::descriptor, 0xABB499C1, "ClickEvent", {"control_id", "time"}},
      {oru::SerObjTraits<AlertEvent>::descriptor,
       0xCBC77B87,
       "AlertEvent",
       {"name", "taskType", "detectDanger", "resultAction", "data", "time"}},
      {oru::SerObjTraits<SettingsChangedEvent>::descriptor,
       0xCB2F1316,
       "SettingsChangedEvent",
       {"name", "old_value", "new_value", "time"}},
      {oru::SerObjTraits<NotificationEvent>::descriptor,
       0xC22F4E5B,
       "NotificationEvent",
       {"notification_id", "data", "time"}},
      {oru::SerObjTraits<PageViewStatistics>::descriptor, 0x6FA09683, "PageViewStatistics", packet},
      {oru::SerObjTraits<ClickEventStatistics>::descriptor, 0x4BD546C1, "ClickEventStatistics", packet},
      {oru::SerObjTraits<AlertStatistics>::descriptor, 0xA32B72CD, "AlertStatistics", packet},
      {oru::SerObjTraits<SettingsChangedStatistics>::descriptor, 0x162E2299, "SettingsChangedStatistics", packet},
      {oru::SerObjTraits<NotificationStatistics>::descriptor, 0x5EE8D257, "NotificationStatistics", packet},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.descriptor, nullptr) << c.name;
    EXPECT_EQ(c.descriptor->serid, c.serid) << c.name;
    EXPECT_STREQ(c.descriptor->name, c.name);
    EXPECT_EQ(FieldNames(c.descriptor), c.fields) << c.name;
  }
}

TEST(UiStatisticsRecordsTest, APacketCopiesAndComparesThroughItsDescriptor) {
  PageViewStatistics packet;
  packet.common_info.os_version = oru::string8_t("10");
  PageEvent page;
  page.page_id = oru::string8_t("Main");
  page.time.value = 5;
  packet.data.push_back(page);
  oru::test::CountingAllocator allocator;
  oru::anydescrptr_holder_t<> copy;
  copy.clone_from(&packet, oru::SerObjTraits<PageViewStatistics>::descriptor, &allocator);
  const auto* copied = static_cast<const PageViewStatistics*>(copy.value());
  ASSERT_EQ(copied->data.size(), 1u);
  EXPECT_STREQ(copied->data[0].page_id.c_str(), "Main");
  EXPECT_EQ(copied->common_info.session_id, 0xFFFFFFFFu);
  const auto* d = oru::SerObjTraits<PageViewStatistics>::descriptor;
  EXPECT_EQ(oru::CompareValues(&packet, copied, d, d), 0);
  static_cast<PageViewStatistics*>(copy.value())->data[0].time.value = 6;
  EXPECT_EQ(oru::CompareValues(&packet, copied, d, d), 1);
}

}  // namespace
}  // namespace statistics::ui
