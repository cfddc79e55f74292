// UpdaterIdentity (class id 0x5006D783): tells the host's bases updater who
// is asking. Every request gets the product's application id (0 when it
// cannot be read), a running request number (a byte, wrapping), the
// computer's installation id (%PCID%, 16 bytes) and the four-part build
// number (%ProductVersion%). Not in the production table until the custom
// build information logic it requires is registered.
//
// Threading: GetIdentity on any host thread; the counter is a plain byte,
// so concurrent requests may carry the same number.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interface_slot.h"
#include "contracts/product_info/custom_build_info.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "updates/public/updater_identity.h"

namespace updates {

inline constexpr oru::clsid_t kUpdaterIdentityClassId = 0x5006D783;
inline constexpr const char* kUpdaterIdentitySource = "zad_platform/src/bl_lib/logic/updater/client_identity_provider";

extern const product_platform::LogicRegistration kUpdaterIdentityRegistration;

class UpdaterIdentity final : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                                                 product_platform::Served<IUpdaterIdentityProvider>> {
 public:
  explicit UpdaterIdentity(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetIdentity(oru::anydescrptr_holder_t<>* holder) override;

 private:
  ~UpdaterIdentity() override = default;

  void Fill(UpdaterClientIdentity& identity);

  product_platform::InterfaceSlot<edition::ICustomBuildInfoProvider> m_build_info;
  std::atomic<uint8_t> m_requests{0};
};

}  // namespace updates
