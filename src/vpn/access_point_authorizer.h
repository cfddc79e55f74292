// AccessPointAuthorizer (class id 0xF84A914C) answers the host whether a
// client process may use one of its access points. Refused by default: a
// client passes only when its image lies in the product's folder and is
// signed by the maker, as the host's signature verifier tells.
//
// Threading: any thread, at the same time; no state.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "vpn/public/access_point_authorizer.h"

namespace vpn {

inline constexpr const char* kAccessPointAuthorizerSource = "bl_vant/logic/access_point_authorizer";

extern const product_platform::LogicRegistration kAccessPointAuthorizerRegistration;

class AccessPointAuthorizer final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IAccessPointAuthorizer>> {
 public:
  explicit AccessPointAuthorizer(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IAccessPointAuthorizer
  oru::result_t Authorize(uint32_t access_point_id, uint32_t client_pid) override;
  oru::result_t Reserved4() override { return oru::sFalse; }
  oru::result_t Reserved5() override { return oru::sFalse; }

 private:
  ~AccessPointAuthorizer() override = default;

  bool IsProductClient(uint32_t client_pid);
};

}  // namespace vpn
