// The notification reporter: shows a product state as a notification. Its
// results are advisory; callers may ignore them. Also the state
// converters it asks.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

struct INotificationReporter : oru::IObject {
  static constexpr oru::iid_t iid = 0x5301FE4F;

  virtual oru::result_t ReportNotification(const oru::string8_t& name) = 0;        // slot 3
  virtual oru::result_t ReportOldNotification(const oru::string8_t& name) = 0;     // slot 4
  virtual oru::result_t ReportMissedNotification(const oru::string8_t& name) = 0;  // slot 5

 protected:
  ~INotificationReporter() = default;
};

struct INotificationReporterControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xB270753D;

  // The state's balloons are never sent from now on.
  virtual oru::result_t HideBalloon(const oru::string8_t& name) = 0;  // slot 3
  virtual void EnableProductStateReport() = 0;                        // slot 4

 protected:
  ~INotificationReporterControl() = default;
};

// A product state's report index; 0 for a state without one.
struct IStateToReportProductStateConverter : oru::IObject {
  static constexpr oru::iid_t iid = 0x77A147EA;

  virtual uint32_t GetReportState(const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IStateToReportProductStateConverter() = default;
};
