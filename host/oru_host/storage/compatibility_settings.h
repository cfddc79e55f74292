// The host's settings compatibility provider (0x77ED233D): which
// task-manager profiles each settings structure belongs to, and the current
// structure of an id, over a table the tests fill (empty in the product:
// the service offers no such structures yet).
//
// Beside it, the host's settings structures the security controller knows
// by id: the one with a 32-bit switch (0xFF7A5642), the one with two switch
// flags (0xCF9370D5), and sample structures whose "enabled" member stands
// plainly, in a nested structure, in a base record or wrapped in a policy
// value, with their descriptors published.
//
// A host object, not counted in the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oru_host/framework/malloc_allocator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "security/public/compatibility_settings.h"
#include "security/public/policy_value.h"

// The host's policy value of a boolean (its traits beside the template, so
// that the descriptor lookup finds them).
namespace rcn_settings_compatibility {
using BoolPolicyValue = PolicyValue<bool>;
ORU_SER_OBJECT(BoolPolicyValue, 0x5E77A010);
}  // namespace rcn_settings_compatibility

namespace oru_host {

// --- the host's structures ---

using rcn_settings_compatibility::SwitchSettings;
using rcn_settings_compatibility::TwoFlagSettings;
using rcn_settings_compatibility::BoolPolicyValue;

struct PlainEnabledSettings {
  uint32_t level = 0;
  bool enabled = false;
};
ORU_SER_OBJECT(PlainEnabledSettings, 0x5E77A001);

// A part searched by the lookup (by value, through its type record).
struct EnabledPart {
  uint32_t level = 0;
  bool enabled = false;
};
ORU_SER_OBJECT(EnabledPart, 0x5E77A002);

struct NestedEnabledSettings {
  uint32_t level = 0;
  EnabledPart part;
};
ORU_SER_OBJECT(NestedEnabledSettings, 0x5E77A003);

// Its own "enabled" and a part's.
struct OuterEnabledSettings {
  EnabledPart part;
  bool enabled = false;
};
ORU_SER_OBJECT(OuterEnabledSettings, 0x5E77A004);

// Two levels down.
struct DeepEnabledSettings {
  NestedEnabledSettings inner;
};
ORU_SER_OBJECT(DeepEnabledSettings, 0x5E77A005);

// "enabled" comes from the base record (the part at offset 0).
struct DerivedEnabledSettings {
  EnabledPart base;
  uint32_t extra = 0;
};
ORU_SER_OBJECT(DerivedEnabledSettings, 0x5E77A006);

struct WrappedEnabledSettings {
  uint32_t level = 0;
  BoolPolicyValue enabled;
};
ORU_SER_OBJECT(WrappedEnabledSettings, 0x5E77A007);

// "enabled" is a number.
struct NumberEnabledSettings {
  uint32_t enabled = 0;
};
ORU_SER_OBJECT(NumberEnabledSettings, 0x5E77A008);

// "enabled" wraps a held structure, not a boolean.
struct HolderWrappedSettings {
  rcn_settings_compatibility::HolderPolicyValue enabled;
};
ORU_SER_OBJECT(HolderWrappedSettings, 0x5E77A009);

struct NoEnabledSettings {
  uint32_t level = 0;
};
ORU_SER_OBJECT(NoEnabledSettings, 0x5E77A00A);

// A part marked for the search without its type record: a broken
// descriptor.
struct BrokenPartSettings {
  EnabledPart part;
};
ORU_SER_OBJECT(BrokenPartSettings, 0x5E77A00B);

// --- the provider ---

class CompatibilitySettingsProvider final
    : public oru::UncountedObjectImpl<rcn_settings_compatibility::ICompatibilitySettingsProvider> {
 public:
  static oru::objptr_t<CompatibilitySettingsProvider> Create();

  // A copy of the table; the argument is kept.
  oru::result_t GetProfileMap(oru::types::vector_t<rcn_settings_compatibility::ProfileMapEntry>* map,
                              uint32_t argument) override;
  // A copy of the current structure; 0x8000004C for an id without one,
  // 0x80000046 for a null holder.
  oru::result_t GetSettings(oru::types::serid_t serid, oru::anydescrptr_holder_t<>* settings,
                            uint32_t argument) override;

  // An entry at the end of the table; the profile names in order.
  void AddEntry(oru::types::serid_t serid, const std::string& name, const std::vector<std::string>& profiles);
  // The structure GetSettings answers for `serid` (a holder of another id
  // may stand there).
  template <oru::SerializableStruct T>
  void SetCurrent(const T& value, oru::types::serid_t serid = oru::SerObjTraits<T>::eIID) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, m_allocator.get());
    SetCurrentHolder(serid, std::move(holder));
  }
  void SetCurrentHolder(oru::types::serid_t serid, oru::anydescrptr_holder_t<> holder);
  // Answered instead of the operation while set (0 ends it).
  void FailProfileMap(oru::result_t result);
  void FailSettings(oru::result_t result);

  // The ids GetSettings was asked, in order.
  std::vector<oru::types::serid_t> SettingsRequests() const;
  // Every argument the two operations were given, in order.
  std::vector<uint32_t> Arguments() const;

 private:
  CompatibilitySettingsProvider();
  ~CompatibilitySettingsProvider() override = default;

  const oru::objptr_t<MallocAllocator> m_allocator;
  mutable std::mutex m_mutex;
  std::vector<rcn_settings_compatibility::ProfileMapEntry> m_map;
  std::map<oru::types::serid_t, oru::anydescrptr_holder_t<>> m_current;
  oru::result_t m_map_failure = 0;
  oru::result_t m_settings_failure = 0;
  std::vector<oru::types::serid_t> m_requests;
  std::vector<uint32_t> m_arguments;
};

}  // namespace oru_host
