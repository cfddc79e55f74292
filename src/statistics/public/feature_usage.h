// Feature usage statistics: the logic's interface (0xA46DBBC9), the controls
// it hands out, the event vocabulary, the structure that leaves for the
// cloud network and the two event records whose descriptors the host's
// meta-information provider supplies.
//
// Controls carry no lock of their own: every store access and send runs
// under the logic's engine lock, so one feature's controls may be used from
// several threads.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"

namespace protection_statistics::feature_usage {

namespace event_group {
enum Enum : uint32_t {
  Alert = 0,
  Balloon = 1,
  Toast = 2,
  MessageBox = 3,
  ProductWindow = 4,
  Protection = 5,
  ScanTask = 6,
  ScanSchedule = 7,
  Click = 8,
  Onboarding = 9,
  WelcomeTour = 10,
  Settings = 11,
  Popup = 12,
};
}  // namespace event_group

namespace event_action {
enum Enum : uint32_t {
  Shown = 0,
  Action = 1,
  SwitchedOn = 2,
  SwitchedOff = 3,
  Started = 4,
  Finished = 5,
  Stopped = 6,
  Set = 7,
  IpmAction = 8,
  Paused = 9,
  Resumed = 10,
  BrowseBack = 11,
  StartStage = 12,
  FinishStage = 13,
  Apply = 14,
};
}  // namespace event_action

// A value of the table gives its text; any other value the text of 0
// followed by "|" and the text of every enumerator from 1 up whose bits are
// all set in it.
std::string EventGroupToString(event_group::Enum group);
std::string EventActionToString(event_action::Enum action);

}  // namespace protection_statistics::feature_usage

namespace statistics::feature_usage {

// One feature's events as they leave: the name, the JSON events document
// and two product ids.
struct FeatureUsageStatistics {
  oru::string8_t feature;
  oru::string8_t eventsJson;
  uint32_t ppcsId = 0;
  uint32_t appId = 0;
};
ORU_SER_OBJECT(FeatureUsageStatistics, oru::serids::kFeatureUsageStatistics);

// The event records; times are seconds since 1970-01-01 UTC.
struct KeyValueEvent {
  oru::string8_t key;
  oru::string8_t value;
  uint64_t time = 0;
};
ORU_SER_OBJECT(KeyValueEvent, 0x90D4FA8B);

struct SourceActionEvent {
  oru::string8_t source;
  oru::string8_t action;
  uint64_t time = 0;
  oru::anydescrptr_holder_t<> data;
};
ORU_SER_OBJECT(SourceActionEvent, 0xBD8965EB);

// The control under every public kind: one per feature for the logic's
// lifetime.
struct IFeatureUsageSimpleControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xECF976BD;

  // 0 written, 1 not written.
  virtual oru::result_t Add(const oru::string8_t& text) = 0;  // slot 3
  // Sends full chunks of `limit` bytes; 0.
  virtual oru::result_t Finish(uint32_t limit) = 0;  // slot 4
  // Sends everything stored; the send's result.
  virtual oru::result_t Finish() = 0;  // slot 5

 protected:
  ~IFeatureUsageSimpleControl() = default;
};

struct IFeatureUsageControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xB60E4F8D;

  // 0 stored, 1 not permitted.
  virtual oru::result_t AddEvent(const oru::string16_t& key, const oru::string16_t& value) = 0;  // slot 3
  virtual oru::result_t Finish() = 0;                                                            // slot 4

 protected:
  ~IFeatureUsageControl() = default;
};

struct IUiStatisticsControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x7193FACA;

  virtual oru::result_t AddEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                                 const protection_statistics::feature_usage::event_action::Enum& action,
                                 const oru::anydescrptr_holder_t<>& data) = 0;  // slot 3
  // The text AddEvent would store; nothing stored.
  virtual oru::result_t FormatEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                                    const protection_statistics::feature_usage::event_action::Enum& action,
                                    const oru::anydescrptr_holder_t<>& data, oru::string8_t* text) = 0;  // slot 4

 protected:
  ~IUiStatisticsControl() = default;
};

struct IStructuredFeatureUsageControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x02461A0D;

  virtual oru::result_t AddData(const oru::string16_t& source, const oru::string16_t& action,
                                const oru::anydescrptr_holder_t<>& data) = 0;  // slot 3
  virtual oru::result_t Finish() = 0;                                          // slot 4

 protected:
  ~IStructuredFeatureUsageControl() = default;
};

struct IFeatureUsageStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0xA46DBBC9;

  virtual oru::result_t CreateControl(const oru::string16_t& feature, IFeatureUsageControl** control) = 0;  // 3
  virtual oru::result_t CreateProtectionUsageControl(IUiStatisticsControl** control) = 0;                 // 4
  virtual oru::result_t CreateStructuredFeatureUsageControl(const std::u16string& feature,
                                                            IStructuredFeatureUsageControl** control) = 0;  // 5

 protected:
  ~IFeatureUsageStatistics() = default;
};

}  // namespace statistics::feature_usage
