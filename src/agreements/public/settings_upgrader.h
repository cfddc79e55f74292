// The settings upgrade's view of a component (ISettingsUpgrader 0x579C851E)
// and of the settings stores it is given: names are 16-bit texts, settings
// travel in described-value holders.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace licensing::agreements {

// A store of service settings by service name; no id of its own.
struct ISettingsStore : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t GetServiceNames(oru::types::vector_t<oru::string16_t>* names) = 0;                    // slot 3
  virtual oru::result_t Reserved4() = 0;                                                                      // slot 4
  virtual oru::result_t Reserved5() = 0;                                                                      // slot 5
  virtual oru::result_t Reserved6() = 0;                                                                      // slot 6
  virtual oru::result_t Reserved7() = 0;                                                                      // slot 7
  virtual oru::result_t Reserved8() = 0;                                                                      // slot 8
  virtual oru::result_t Reserved9() = 0;                                                                      // slot 9
  virtual oru::result_t GetSettings(const oru::string16_t& name, oru::anydescrptr_holder_t<>* settings) = 0;  // slot 10
  virtual oru::result_t SetSettings(const oru::string16_t& name,
                                    const oru::anydescrptr_holder_t<>& settings) = 0;  // slot 11

 protected:
  ~ISettingsStore() = default;
};

struct ISettingsUpgrader : oru::IObject {
  static constexpr oru::iid_t iid = 0x579C851E;

  // Carries the component's settings from `source` to `target`.
  virtual oru::result_t Upgrade(oru::IObject* context, ISettingsStore* previous, ISettingsStore* source,
                                ISettingsStore* target) = 0;  // slot 3

 protected:
  ~ISettingsUpgrader() = default;
};

}  // namespace licensing::agreements
