// ExpandPathFieldsInSettings (class id 0x62386EBE): when a task's settings
// change (0x1089CD62, kind 1), expands the %name% variables of their path
// fields in place, as the older framework describes the structure.
//
// The walk asks the framework's root for the structure's field records
// (system slot 29) and goes through them in order: fields flagged 0x20,
// vectors and arrays are skipped; a pointer field (0x10) is followed unless
// null; a field whose type is 0x42 or above is a nested structure of that
// type, walked in turn (at most kMaxPathFieldDepth levels); a field of a
// basic type with the path flag 0x10000000 is expanded by the framework when
// it is a framework string (0x38), a 16-bit text (0x40) or an 8-bit text
// (0x41); every other field is left alone. A field whose expansion fails
// keeps its text. No descriptor, no walk.
//
// Threading: any thread; the caller owns the structure during the walk.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/tm_events.h"
#include "runtime/belvok_abi.h"

namespace bl_lib {

inline constexpr oru::clsid_t kExpandPathFieldsClassId = 0x62386EBE;

// Record types and flags of the framework's field records.
inline constexpr uint32_t kFieldTypeBelvokString = 0x38;
inline constexpr uint32_t kFieldTypeString16 = 0x40;
inline constexpr uint32_t kFieldTypeString8 = 0x41;
inline constexpr uint32_t kFieldTypeFirstStructure = 0x42;
inline constexpr uint32_t kFieldFlagPointer = 0x10;
inline constexpr uint32_t kFieldFlagSkip = 0x20;
inline constexpr uint32_t kFieldFlagVector = 0x2000;
inline constexpr uint32_t kFieldFlagArray = 0x4000;
inline constexpr uint32_t kFieldFlagPath = 0x10000000;
// The settings-change kind whose settings are expanded.
inline constexpr uint32_t kExpandedSettingsKind = 1;
inline constexpr uint32_t kMaxPathFieldDepth = 32;

// Expands the path fields of the structure at `structure`, of the type
// `serid`, through the framework's root `root` (nothing without one).
void ExpandPathFields(belvok::ObjectRef* root, void* structure, uint32_t serid) noexcept;

extern const LogicRegistration kExpandPathFieldsRegistration;

class ExpandPathFieldsInSettings final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<ITaskSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ExpandPathFieldsInSettings(product_platform::LogicContext* context)
      : LogicImpl(context, "ExpandPathFieldsInSettings") {}

  void AcquireDependencies() override {}

  void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                             uint32_t extra) override;

 private:
  ~ExpandPathFieldsInSettings() override = default;
};

}  // namespace bl_lib
