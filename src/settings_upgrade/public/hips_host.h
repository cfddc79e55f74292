// The host components of application control (HIPS) that the settings upgrade
// reaches through the host's service locator: the settings customizer, the
// process monitor's application ids, and the HIPS component, whose settings
// object the older framework makes. A host without application control
// offers none of them. Slots are binding; the reserved ones are not used here.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"

class cSerializable;

struct IHipsSettingsCustomizer : oru::IObject {
  static constexpr oru::iid_t iid = 0xD6240496;

  // Takes the "hips" settings (null when there are none) and may change
  // them; the upgrade does not look at the result.
  virtual oru::result_t CustomizeSettings(cSerializable* settings) = 0;  // slot 3

 protected:
  ~IHipsSettingsCustomizer() = default;
};

// Ids the process monitor gives applications, by name.
struct IAppIdProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xBBCD45AA;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // `name` zero-terminated; *id is set when the answer is 0.
  virtual oru::result_t GetAppId(const char16_t* name, uint32_t* id) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;                                   // slot 5
  // Called once before applications are renumbered.
  virtual oru::result_t PrepareAppIds() = 0;  // slot 6

 protected:
  ~IAppIdProvider() = default;
};

// Present when the host has the HIPS component; its settings object comes
// from the older framework (kHipsObjectInterface, kHipsObjectPlugin).
struct IHipsComponent : oru::IObject {
  static constexpr oru::iid_t iid = 0xEF9425BB;

 protected:
  ~IHipsComponent() = default;
};

namespace hips {

inline constexpr uint32_t kHipsObjectInterface = 0xBF8C;
inline constexpr uint32_t kHipsObjectPlugin = 0xBF8E;
// Object-table slot of the settings object that the upgrade calls once after
// a repair: (self, 0, 0x17, zero-terminated 8-bit text, -1, 1, 0x100, out
// word) -> an older-framework result code.
inline constexpr uint32_t kOpHipsSettingsChanged = 3;
using HipsSettingsChangedOp = oru::result_t (*)(belvok::ObjectRef* self, uint32_t a0, uint32_t a1, const char* text,
                                                int32_t a3, uint32_t a4, uint32_t a5, uintptr_t* out);

}  // namespace hips
