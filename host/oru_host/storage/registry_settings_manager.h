// The product's settings manager (0x6D2743C3): exports the settings the
// service manager keeps for the services of its settings table (stored in
// the registry database) to a file, and imports such a file back.
//
// The file is JSON of our own layout:
//   {"format": "ztr-settings", "version": 1,
//    "services": [{"name": "<service>", "value": "<hex of the host's binary
//                  serializer bytes of its settings>"}, ...]}
// An import checks the whole file first (its size, its layout, every name
// one of the table's services, every value readable as that service's
// settings) and changes nothing when any of it fails; then each service's
// settings are set in file order. Services the file does not name keep
// theirs. Operations 6 and 7 are not offered (0x80000043).
//
// Host object: not part of the module object count. Thread-safe: the
// service manager orders the changes.
#pragma once

#include <cstdint>

#include "core/public/service_manager.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "security/public/settings_control.h"

namespace oru_host {

class ServiceLocator;

// Larger files are refused unread.
inline constexpr uint32_t kSettingsFileLimit = 16u << 20;

class RegistrySettingsManager final : public oru::UncountedObjectImpl<halcor_common::ISettingsManager> {
 public:
  // `locator` (not held: it outlives this object) gives the service manager
  // and the binary serializer.
  static oru::objptr_t<RegistrySettingsManager> Create(oru::IServiceLocator* locator);

  // The file's read failure as a result code (0x80010102 for a missing
  // file); 0x80000046 for a file that is too large or not a settings file,
  // or that names an unknown service or carries unreadable settings; the
  // service manager's failure to set one (what was set before it stays).
  oru::result_t ImportSettings(const oru::string16_t& path) override;
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  // Written whole or not at all; the write's failure as a result code.
  oru::result_t ExportSettings(const oru::string16_t& path) override;
  oru::result_t SettingsOperation6(uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  oru::result_t SettingsOperation7(uintptr_t, uintptr_t) override { return oru::eNotImplemented; }

 private:
  explicit RegistrySettingsManager(oru::IServiceLocator* locator) : m_locator(locator) {}
  ~RegistrySettingsManager() override = default;

  oru::IServiceLocator* const m_locator;
};

// Registers one over the locator: 0, or the registration's failure.
oru::result_t RegisterSettingsManager(ServiceLocator& locator);

}  // namespace oru_host
