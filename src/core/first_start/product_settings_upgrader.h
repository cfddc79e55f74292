// The product settings upgrader component ProductSettingsUpgrader (class id
// 0xEDDA2305): imports an older version's settings file by handing it to the
// edition's settings upgrader, made afresh for every request. Also the
// monotonic clock callers build deadlines from.
//
// Threading: any thread; the logic keeps no state between calls. The
// settings-upgrader maker is a seam (SetSettingsUpgraderMaker) that stays
// empty until the settings-upgrade subsystem provides it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/core_interface.h"
#include "runtime/basic_string.h"

struct IProductSettingsUpgrader : oru::IObject {
  static constexpr oru::iid_t iid = 0x078D9945;

  // Imports the settings file `path`; `mode` 0 or 2, else 0x80000046. 0, or
  // the failure's code.
  virtual oru::result_t Upgrade(const oru::string16_t& path, uint32_t mode) = 0;  // slot 3

 protected:
  ~IProductSettingsUpgrader() = default;
};

namespace bl_lib {

// The edition's settings upgrader, made per request.
class SettingsUpgrader {
 public:
  virtual ~SettingsUpgrader() = default;
  // Imports the settings in `path` (kind 0 or 2; flags 1 minor upgrade,
  // 2 neither upgrade kind, 4 migration, 8 silent upgrade). Negative on
  // failure.
  virtual oru::result_t Upgrade(const oru::string16_t& path, uint32_t kind, uint32_t flags) = 0;
};

// Makes the edition's settings upgrader with the host's configuration object;
// null when it cannot be made.
using SettingsUpgraderMaker = std::shared_ptr<SettingsUpgrader> (*)(belvok::ObjectRef* configuration);

// Installs the maker (null: none, so no upgrader is ever made). Safe from any
// thread.
void SetSettingsUpgraderMaker(SettingsUpgraderMaker maker) noexcept;
// The upgrader for `configuration`, or null when there is no maker or it made
// none.
std::shared_ptr<SettingsUpgrader> MakeSettingsUpgrader(belvok::ObjectRef* configuration);

inline constexpr oru::clsid_t kProductSettingsUpgraderClassId = 0xEDDA2305;
inline constexpr const char* kProductSettingsUpgraderSource =
    "tolvan/zad_platform/src/bl_lib/upgrade/core/upgrader_component";
inline constexpr oru::result_t kUnsupportedUpgradeRequest = static_cast<oru::result_t>(0x80000046);

extern const LogicRegistration kProductSettingsUpgraderRegistration;

class ProductSettingsUpgrader final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IProductSettingsUpgrader>> {
 public:
  explicit ProductSettingsUpgrader(product_platform::LogicContext* context)
      : LogicImpl(context, "ProductSettingsUpgrader") {}

  void AcquireDependencies() override {}

  oru::result_t Upgrade(const oru::string16_t& path, uint32_t mode) override;

 private:
  ~ProductSettingsUpgrader() override = default;
};

}  // namespace bl_lib

namespace timeout {

// Milliseconds since the system started; add a time-out in milliseconds to
// make a deadline.
int64_t Now() noexcept;

}  // namespace timeout
