// The security controller (class id 0x81EFC0E8): whether a change of the
// product's settings may go ahead. A change touching protected settings is
// confirmed on the secure desktop (the launcher 0x232E0F9C) with a reason
// naming what it touches; only a verdict of 1 approves. Changes touching
// nothing protected are approved at once. A failed call leaves the answer
// unwritten, and its caller treats it as a refusal.
//
// Threading: no mutable state; concurrent calls are independent and may
// each block while the secure desktop is shown.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/interface_helpers.h"
#include "security/public/security_controller.h"
#include "security/security_controller_by_settings.h"

namespace halcor_common::secure_desktop {

class SecurityController final : public oru::LocatorObjectImpl<ISecurityController> {
 public:
  // oru::CheckResultFailedException (line 210) without the host's
  // compatibility provider.
  explicit SecurityController(oru::IServiceLocator* locator);

  oru::result_t IsApprovedChangeSettings(const AggregatedSettingsChange& changes, bool* approved) override;
  oru::result_t IsApprovedChangeSettings(const oru::string8_t& profile_name, bool* approved) override;
  oru::result_t IsApprovedChangeSettings(const SettingsReference& settings, bool* approved) override;

  // The reason of several: any 33 wins, then 34 (1018 beside a 1017), a
  // 1017 alone gives 1014, else 2.
  static int32_t AggregateReasons(const std::vector<int32_t>& reasons) noexcept;

 private:
  bool ByAggregatedSettings(const AggregatedSettingsChange& changes);
  bool ByProfileName(const oru::string8_t& profile_name);
  bool BySettings(const SettingsReference& settings);
  void CollectProfileReasons(const AggregatedSettingsChange& changes, std::vector<int32_t>& reasons);
  int32_t GetAggregatedReason(const std::vector<int32_t>& reasons);

  SecurityControllerBySettings m_by_settings;
};

}  // namespace halcor_common::secure_desktop
