// What the edition's configurators set on the statistics logics.
#pragma once

#include "core/public/configuration.h"
#include "runtime/iobject.h"


// The services whose stored configuration changes the user-interface
// statistics report.
struct IUiStatisticsConfiguration : oru::IObject {
  static constexpr oru::iid_t iid = 0x17B2F25D;
  // Replaces the list by a copy; 0, or the failure of the copy.
  virtual oru::result_t SetTrackedServices(const bl_lib::Text16List& names) = 0;  // slot 3

 protected:
  ~IUiStatisticsConfiguration() = default;
};
