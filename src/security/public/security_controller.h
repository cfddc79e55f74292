// The security controller (ISecurityController 0xBD5F8D26): whether a change
// of the product's settings is approved. Slots are binding; each answer goes
// into the flag with 0, or the failure's code is returned.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace halcor_common::secure_desktop {

// Defined where the controller is built; only passed on by reference here.
struct AggregatedSettingsChange;
struct SettingsReference;

struct ISecurityController : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD5F8D26;

  virtual oru::result_t IsApprovedChangeSettings(const AggregatedSettingsChange& changes,
                                                 bool* approved) = 0;  // slot 3
  // A change of the task-manager profile of that name.
  virtual oru::result_t IsApprovedChangeSettings(const oru::string8_t& profile_name, bool* approved) = 0;  // slot 4
  virtual oru::result_t IsApprovedChangeSettings(const SettingsReference& settings, bool* approved) = 0;  // slot 5

 protected:
  ~ISecurityController() = default;
};

}  // namespace halcor_common::secure_desktop
