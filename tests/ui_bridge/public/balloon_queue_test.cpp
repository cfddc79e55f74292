#include "core/public/balloon_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "doubles/counting_allocator.h"
#include "ui_bridge/public/notification_records.h"

namespace bl_lib {
namespace {

TEST(NotificationRecordTest, ADefaultRecordCarriesTheDefaultsOfEveryField) {
  const NotificationRecord record;
  EXPECT_EQ(record.soundEnabled, 0);
  EXPECT_EQ(record.uiFlag1, 1);
  EXPECT_EQ(record.uiFlag2, 1);
  EXPECT_EQ(record.target.low, 0xFFFFFFFFu);
  EXPECT_EQ(record.target.high, 0xFFFFFFFFu);
  EXPECT_EQ(record.notificationType, 0u);
  EXPECT_TRUE(record.payload.empty());
  EXPECT_EQ(record.settingsValue, 0u);
  EXPECT_EQ(static_cast<uint32_t>(record.settingsKey), 0xFFFFFFF0u);
  EXPECT_TRUE(record.toast.tag.empty());
  EXPECT_EQ(record.toast.timeToLive, 604800000u);
  EXPECT_EQ(record.toast.displayMode, kToastShow);
  EXPECT_EQ(record.displayType, 0u);
  EXPECT_EQ(record.sequenceNumber, 0u);
}

TEST(NotificationRecordTest, SetToastParamsChangesTagTimeToLiveAndModeOnly) {
  NotificationRecord record;
  record.notificationType = 0x40020;
  record.displayType = 1;
  record.settingsValue = 7;
  ToastParams toast;
  toast.tag = "SomeTag";
  toast.timeToLive = 1000;
  toast.displayMode = kToastForceShow;

  NotificationRecord& answered = record.SetToastParams(toast);

  EXPECT_EQ(&answered, &record);
  EXPECT_STREQ(record.toast.tag.c_str(), "SomeTag");
  EXPECT_EQ(record.toast.timeToLive, 1000u);
  EXPECT_EQ(record.toast.displayMode, kToastForceShow);
  EXPECT_EQ(record.notificationType, 0x40020u);
  EXPECT_EQ(record.displayType, 1u);
  EXPECT_EQ(record.settingsValue, 7u);
  EXPECT_EQ(record.uiFlag1, 1);
  EXPECT_EQ(static_cast<uint32_t>(record.settingsKey), 0xFFFFFFF0u);
}

TEST(NotificationRecordTest, ACopyOwnsItsParametersAfterTheSourceIsGone) {
  oru::test::CountingAllocator allocator;
  auto source = std::make_unique<NotificationRecord>();
  source->payload.clone_from(ui_bridge::BoolValue{true}, &allocator);
  source->toast.tag = "Tag";
  source->uiFlag2 = 0;

  NotificationRecord copy = *source;
  NotificationRecord assigned;
  assigned = *source;
  EXPECT_NE(copy.payload.value(), source->payload.value());
  source.reset();

  for (const NotificationRecord* r : {&copy, &assigned}) {
    ASSERT_NE(r->payload.get<ui_bridge::BoolValue>(), nullptr);
    EXPECT_TRUE(r->payload.get<ui_bridge::BoolValue>()->value);
    EXPECT_STREQ(r->toast.tag.c_str(), "Tag");
    EXPECT_EQ(r->uiFlag2, 0);
  }
}

}  // namespace
}  // namespace bl_lib
