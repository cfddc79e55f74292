// VantFacade: what this product registers with the base product's facade.
// Through it the base product makes VPN client controllers, capability
// objects and UI controls of this product, tells of its own events and of
// its users' important activities, and says when it lets go. It holds the
// VPN client logic's connection reset for that last call.
//
// Threading: any thread; no state but its fixed references.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "vpn/public/base_product_facade.h"

namespace vpn {

inline constexpr const char* kVantFacadeSource = "bl_vant/logic/vpn_client/vant_facade";

// "any", "invalid" or the number.
oru::string8_t UiSessionText(uint64_t session);

class VantFacade final : public oru::LocatorObjectImpl<IVantFacade, IVantFacadeAlias> {
 public:
  // `owner` (may be null) is held until the last release.
  VantFacade(oru::IServiceLocator* locator, IDruConnectionReset* owner)
      : LocatorObjectImpl(locator), m_owner(oru::objptr_t<IDruConnectionReset>::share(owner)) {}

  oru::result_t GetController(oru::IObject** controller) override;
  oru::result_t GetCapabilityInfo(oru::IObject** capability) override;
  oru::result_t GetUiControlFacade(oru::IObject** control) override;
  oru::result_t OnEvent(uint32_t event_id) override;
  oru::result_t OnDisconnect() override;
  oru::result_t OnCompoundEvent(uint32_t event_id, const oru::anydescrptr_holder_t<>* payload) override;

 private:
  ~VantFacade() override = default;

  void UpdateImportantActivity(uint64_t session, bool has_activity);

  oru::objptr_t<IDruConnectionReset> m_owner;
};

// A new facade with one reference for the caller; the allocator's or the
// construction's failure.
oru::result_t CreateVantFacade(oru::IServiceLocator* locator, IDruConnectionReset* owner, IVantFacade** out);

}  // namespace vpn
