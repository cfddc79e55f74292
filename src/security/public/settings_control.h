// The settings control facade (class id 0x2CD0E157, service
// "SettingsControlFacade"): export, import, upgrade and reset of the
// product's settings, each change confirmed on the secure desktop first; and
// the host's settings manager it stands on. Interfaces in slot order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "security/public/authentication.h"

namespace halcor_common {

inline constexpr oru::clsid_t kSettingsControlFacadeClassId = 0x2CD0E157;

// A settings change was refused (not confirmed).
inline constexpr oru::result_t kSettingsOperationCancelled = static_cast<oru::result_t>(0x80000051);
// An export over a file that the self-defence protects.
inline constexpr oru::result_t kExportTargetProtected = static_cast<oru::result_t>(0x80000040);

// Secure-desktop reasons of the settings operations.
namespace secure_desktop_request_reason {
inline constexpr int32_t ResetSettings = 24;
inline constexpr int32_t ImportSettings = 25;
inline constexpr int32_t SettingsOperation = 26;
}  // namespace secure_desktop_request_reason

// The host's settings manager, asked with class id 0. Operations 6 and 7
// take two words that their callers pass through unchanged.
struct ISettingsManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x6D2743C3;

  virtual oru::result_t ImportSettings(const oru::string16_t& path) = 0;            // slot 3
  virtual oru::result_t Reserved4() = 0;                                            // slot 4
  virtual oru::result_t ExportSettings(const oru::string16_t& path) = 0;            // slot 5
  virtual oru::result_t SettingsOperation6(uintptr_t a, uintptr_t b) = 0;           // slot 6
  virtual oru::result_t SettingsOperation7(uintptr_t a, uintptr_t b) = 0;           // slot 7

 protected:
  ~ISettingsManager() = default;
};

// Every answer is a result code; 0x80000051 when the change was not
// confirmed.
struct ISettingsControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x50DFFDF3;

  // The same export as ISettingsControlService::ExportSettingsChecked.
  virtual oru::result_t ExportSettings(const char16_t* path) = 0;                  // slot 3
  virtual oru::result_t SettingsOperation6(uintptr_t a, uintptr_t b) = 0;         // slot 4
  virtual oru::result_t SettingsOperation7(uintptr_t a, uintptr_t b) = 0;         // slot 5
  // The product settings upgrader's Upgrade (path, mode).
  virtual oru::result_t UpgradeSettings(const oru::string16_t& path, uint32_t mode) = 0;  // slot 6

 protected:
  ~ISettingsControl() = default;
};

struct ISettingsControlService : oru::IObject {
  static constexpr oru::iid_t iid = 0xF6C00038;

  // 0x80000040 when the existing target file is protected.
  virtual oru::result_t ExportSettingsChecked(const char16_t* path) = 0;  // slot 3
  virtual oru::result_t ImportSettings(const char16_t* path) = 0;         // slot 4
  // The settings password checked first: 0x80000045 for a token that does
  // not match (after a pause), 0x21A10001 when the settings have no
  // password; nothing imported then.
  virtual oru::result_t ImportSettingsWithToken(const char16_t* path,
                                                authentication::IAuthenticationToken* token) = 0;  // slot 5
  // Every service's and every task profile's settings back to their
  // defaults; the settings password stays.
  virtual oru::result_t ResetSettings() = 0;  // slot 6

 protected:
  ~ISettingsControlService() = default;
};

}  // namespace halcor_common
