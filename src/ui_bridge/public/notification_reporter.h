// The notification reporter: shows a product state as a notification. Its
// results are advisory; callers may ignore them.
#pragma once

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
