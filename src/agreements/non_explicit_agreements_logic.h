// NonExplicitAgreementsLogic (class id 0xDBBB4153): keeps "MarketingNews",
// an agreement never shown for an explicit answer, in line with the news
// switches of the in-product messages. At every delayed start-up it counts
// as accepted exactly when the first, fourth and fifth of the six global
// switches and both first switches of every user entry are on; a differing
// acceptance is registered with the agreements manager, stamped now.
//
// Threading: runs on the thread that fires the delayed start-up; no state.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ipm/public/ipm_user_preferences_settings.h"

namespace agreements {

inline constexpr oru::clsid_t kNonExplicitAgreementsLogicClassId = 0xDBBB4153;
inline constexpr const char* kNonExplicitAgreementsLogicSource =
    "zad_platform/src/bl_lib/logic/non_explicit_agreements_logic";
inline constexpr const char* kMarketingNewsAgreementName = "MarketingNews";

extern const product_platform::LogicRegistration kNonExplicitAgreementsLogicRegistration;

// Whether the switches accept the agreement.
bool NewsSwitchesAccept(const ipm::IpmUserPreferencesSettings& settings) noexcept;

class NonExplicitAgreementsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit NonExplicitAgreementsLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override {}
  // Throws oru::CheckResultFailedException with the service manager's code
  // ("There is no news settings!") or the registration's code.
  void OnDelayedStartup() override;

 private:
  ~NonExplicitAgreementsLogic() override = default;
};

}  // namespace agreements
