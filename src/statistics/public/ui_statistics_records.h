// The user-interface statistics records (page views, clicks, alerts,
// settings changes, notifications) and the packets that carry a queue of one
// kind with the user-interface CommonInfo. The packet's serid is also the
// statistics id of its kind. Plain values: their owner locks them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"
#include "runtime/vector.h"
#include "statistics/public/statistics_records.h"

namespace statistics::ui {

struct PageEvent {
  oru::string8_t page_id;
  DateTime time;
};
ORU_SER_OBJECT(PageEvent, 0x7E79E0EA);

struct ClickEvent {
  oru::string8_t control_id;
  DateTime time;
};
ORU_SER_OBJECT(ClickEvent, 0xABB499C1);

struct AlertEvent {
  oru::string8_t name;
  oru::string8_t taskType;
  uint32_t detectDanger = 0;
  uint32_t resultAction = 0;
  oru::types::vector_t<uint8_t> data;
  DateTime time;
};
ORU_SER_OBJECT(AlertEvent, 0xCBC77B87);

struct SettingsChangedEvent {
  oru::string8_t name;
  oru::variant_t old_value;
  oru::variant_t new_value;
  DateTime time;
};
ORU_SER_OBJECT(SettingsChangedEvent, 0xCB2F1316);

struct NotificationEvent {
  uint32_t notification_id = 0;
  oru::types::vector_t<uint8_t> data;
  DateTime time;
};
ORU_SER_OBJECT(NotificationEvent, 0xC22F4E5B);

struct PageViewStatistics {
  CommonInfo common_info;
  oru::types::vector_t<PageEvent> data;
};
ORU_SER_OBJECT(PageViewStatistics, 0x6FA09683);

struct ClickEventStatistics {
  CommonInfo common_info;
  oru::types::vector_t<ClickEvent> data;
};
ORU_SER_OBJECT(ClickEventStatistics, 0x4BD546C1);

struct AlertStatistics {
  CommonInfo common_info;
  oru::types::vector_t<AlertEvent> data;
};
ORU_SER_OBJECT(AlertStatistics, 0xA32B72CD);

struct SettingsChangedStatistics {
  CommonInfo common_info;
  oru::types::vector_t<SettingsChangedEvent> data;
};
ORU_SER_OBJECT(SettingsChangedStatistics, 0x162E2299);

struct NotificationStatistics {
  CommonInfo common_info;
  oru::types::vector_t<NotificationEvent> data;
};
ORU_SER_OBJECT(NotificationStatistics, 0x5EE8D257);

}  // namespace statistics::ui
