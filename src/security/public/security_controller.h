// The security controller (class id 0x81EFC0E8, ISecurityController
// 0xBD5F8D26): whether a change of the product's settings is approved. A
// change that touches protected settings is confirmed on the secure desktop
// with a reason saying what it touches; others are approved at once. Slots
// are binding; each answer goes into the flag with 0, or the failure's code
// is returned and the flag is left as it was.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace halcor_common::secure_desktop {

inline constexpr oru::clsid_t kSecurityControllerClassId = 0x81EFC0E8;

// One settings structure the caller owns: its address and serialization id.
struct SettingsReference {
  SettingsReference() = default;
  SettingsReference(const void* value_, oru::types::serid_t serid_) noexcept : value(value_), serid(serid_) {}
  // The held value; id 0 for a holder without a descriptor.
  explicit SettingsReference(const oru::anydescrptr_holder_t<>& holder) noexcept
      : value(holder.value()), serid(holder.descriptor() != nullptr ? holder.descriptor()->serid : 0) {}

  const void* value = nullptr;
  oru::types::serid_t serid = 0;
};

// The new settings of one task-manager profile, as the older framework's
// serialised bytes.
struct ProfileSettingsChange {
  oru::string8_t profileName;
  oru::types::vector_t<uint8_t> settings;
};

// A set of changes made together. Lists 2, 3, 4 and 6 are the host's; the
// controller only tells whether they are empty.
struct AggregatedSettingsChange {
  oru::types::vector_t<ProfileSettingsChange> profiles;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> list2;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> list3;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> list4;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> structures;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> list6;
};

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
