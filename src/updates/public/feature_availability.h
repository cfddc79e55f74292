// The host's feature-availability event: each feature by name with its
// state, told on every change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace updates {

// One feature of the host's feature-availability event.
struct FeatureAvailability {
  oru::string8_t name;
  uint32_t availability;
};

struct IFeatureAvailabilityEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x4E562163;
  virtual void OnFeaturesChanged(const FeatureAvailability* features, size_t count) = 0;  // slot 3

 protected:
  ~IFeatureAvailabilityEvents() = default;
};
using IFeatureAvailabilitySubscription = product_platform::ISinkSubscription<0x01737F5E>;

}  // namespace updates
