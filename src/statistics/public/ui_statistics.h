// The user-interface statistics logic as user-interface processes and other
// logics reach it: the five events, the readiness subscription and the
// optional consumer of every accepted record.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

namespace statistics::ui {

struct AlertDescription {
  oru::string8_t name;
  oru::string8_t task_type;
  uint32_t detected_danger = 0;
  uint32_t result_action = 0;
};

// Every operation answers 0 when the event was taken, 1 when it was refused.
struct IUiStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0x54E84F5B;

  virtual oru::result_t PageNavigationEvent(const oru::string8_t& page_id) = 0;  // slot 3
  virtual oru::result_t ClickEvent(const oru::string8_t& control_id) = 0;       // slot 4
  virtual oru::result_t AlertEvent(const AlertDescription& alert,
                                   const oru::types::vector_t<uint8_t>& data) = 0;  // slot 5
  virtual oru::result_t SettingsChangeEvent(const oru::string8_t& name, const oru::variant_t& old_value,
                                            const oru::variant_t& new_value) = 0;  // slot 6
  virtual oru::result_t NotificationEvent(uint32_t notification_id,
                                          const oru::types::vector_t<uint8_t>& data) = 0;  // slot 7

 protected:
  ~IUiStatistics() = default;
};

// Told each time the logic's initialisation completes.
struct IUiStatisticsInitEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual void OnInitialized() = 0;  // slot 3

 protected:
  ~IUiStatisticsInitEvents() = default;
};

struct IUiStatisticsInitEventsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xC21188BC;
  virtual oru::result_t Subscribe(IUiStatisticsInitEvents* sink) = 0;    // slot 3
  // 0x8000004C when the sink is not subscribed; 1 when it is released only
  // after the delivery that is calling it.
  virtual oru::result_t Unsubscribe(IUiStatisticsInitEvents* sink) = 0;  // slot 4

 protected:
  ~IUiStatisticsInitEventsSubscription() = default;
};

// A record with its serid; valid during the call only.
struct TypedRecordRef {
  const void* value = nullptr;
  oru::types::serid_t serid = 0;
  uint32_t reserved = 0;
};

// Optional: gets every accepted record; its answer is not looked at.
struct IUiStatisticsRecordSink : oru::IObject {
  static constexpr oru::iid_t iid = 0xF9028B3D;
  virtual oru::result_t OnRecord(const TypedRecordRef& record) = 0;  // slot 3

 protected:
  ~IUiStatisticsRecordSink() = default;
};

}  // namespace statistics::ui
