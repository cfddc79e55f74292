// VantUiControl opens one of this product's windows in every active
// user-interface session. A session whose user interface does not answer
// yet is waited for, 100 ms at a time, at most 100 tries (10 s), on the
// caller's thread; sleeps run on the installed clock.
//
// Threading: any thread; no state of its own.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "vpn/public/vpn_action_deciders.h"

namespace vpn {

inline constexpr const char* kVantUiControlSource = "bl_vant/logic/vpn_client/vant_ui_control";
inline constexpr uint32_t kVantUiControlTries = 100;
inline constexpr uint32_t kVantUiControlWaitMs = 100;
// Every control that was found refused.
inline constexpr oru::result_t kAllNavigationsFailed = static_cast<oru::result_t>(0x8000004B);

class VantUiControl final : public oru::LocatorObjectImpl<vant::IVantUiControl> {
 public:
  explicit VantUiControl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  // 0 when at least one session's control navigated; 0x8000004B when all
  // refused; the registry's or the collection's failure otherwise.
  oru::result_t Navigate(uint32_t control_id) override;

 private:
  ~VantUiControl() override = default;
};

}  // namespace vpn
