// The upgrader's registry of components whose old settings need a
// conversion of their own after the version steps: old settings are handed
// in by profile name with the version they came from. It has no reference
// count of its own and lives as long as the upgrader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

namespace bl::upgrade {

class ILegacyComponentRegistry {
 public:
  // Keeps a copy of `settings` and the version for the named profile.
  virtual oru::result_t SetLegacyComponentSettings(const cStringObj& profile_name, const cSerializable* settings,
                                                   uint32_t version) = 0;  // slot 0
  virtual bool HasLegacyComponentSettings(const cStringObj& profile_name) = 0;  // slot 1

 protected:
  ~ILegacyComponentRegistry() = default;
};

// The upgrader's registry: "ParCtl" and "WebToolBar" with their
// conversions from construction on; old settings handed in for another
// name make an entry without one, which fails the run.
class LegacyComponentRegistry final : public ILegacyComponentRegistry {
 public:
  // (old settings, new settings holder, version of the old settings)
  using Conversion = std::function<void(const cSerializable&, bv_oru::SerializablePtr&, uint32_t)>;

  LegacyComponentRegistry();
  LegacyComponentRegistry(const LegacyComponentRegistry&) = delete;
  LegacyComponentRegistry& operator=(const LegacyComponentRegistry&) = delete;

  oru::result_t SetLegacyComponentSettings(const cStringObj& profile_name, const cSerializable* settings,
                                           uint32_t version) override;
  bool HasLegacyComponentSettings(const cStringObj& profile_name) override;

  // Each entry's old settings converted into the settings of its profile in
  // `product`'s tree; UpgradeException 0x80000042 for an entry without a
  // conversion, 0x8000005D for a result that is no task settings.
  void RunLegacyComponentUpgrades(cProfileEx& product);

 private:
  struct Component {
    bv_oru::SerializablePtr settings;
    Conversion conversion;
    uint32_t version = 0;
  };
  std::map<std::u16string, Component> m_components;
};

}  // namespace bl::upgrade
