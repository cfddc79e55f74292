// QrCodeRequesterImpl (class id 0x6335C03E): the QR code the user interface
// shows. While the product is registered under a user account it asks the
// agent's QR service for a dynamic code, which arrives later through a
// QrCodeCallbackControl; otherwise, or when that fails, the interface gets
// the built-in code. The agent and the QR service come at the start-up
// event; a request before it fetches them itself, and without either it
// hands out the built-in code.
//
// Threading: AcquireQrCode runs under the logic lock, the built-in code's
// callback and the service's request included. A control's callbacks come
// on the service's threads and call the interface without the lock; the
// removal from the control list takes it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/portal_agent.h"
#include "portal/public/qr_code.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_regions.h"

namespace hbx {

inline constexpr oru::clsid_t kQrCodeRequesterClassId = 0x6335C03E;
inline constexpr const char* kQrCodeRequesterSource = "bl_vant/logic/qr_code_provider_impl";

extern const product_platform::LogicRegistration kQrCodeRequesterRegistration;

// The code handed out when no dynamic one can be had: 33 modules per side.
QrCode BuiltInQrCode();

class QrCodeRequesterImpl;

// One dynamic request: hands the service's answer (or the built-in code) to
// the interface's callback once, then leaves the requester's list. The
// service may answer after the requester went: the interface still gets
// its code, and the list is left alone.
class QrCodeCallbackControl final : public oru::ObjectImpl<IQrCodeCallbackControl> {
 public:
  // Traces through the locator's tracer under its own name; `self` is the
  // requester's self token, locked around the removal.
  QrCodeCallbackControl(oru::IServiceLocator* locator, product_platform::SelfPtr self, QrCodeRequesterImpl* requester,
                        IQrCodeCallback* callback);

  oru::result_t OnQrCode(const QrCode& code) override;
  oru::result_t OnFailed() override;

 private:
  ~QrCodeCallbackControl() override = default;
  oru::result_t Answer(const QrCode& code);

  oru::objptr_t<oru::ITracer> m_tracer;
  product_platform::SelfPtr m_self;
  QrCodeRequesterImpl* m_requester;  // valid while m_self locks
  oru::objptr_t<IQrCodeCallback> m_callback;
};

class QrCodeRequesterImpl final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IQrCodeRequester>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit QrCodeRequesterImpl(product_platform::LogicContext* context);

  // Fetches the VPN availability provider and the persistent storage.
  void AcquireDependencies() override;

  oru::result_t AcquireQrCode(IQrCodeCallback* callback, uint32_t parameter) override;
  void OnProductStarted(bool not_restart) override;

  void RemoveUiControl(QrCodeCallbackControl* control);
  size_t ControlCountForTest();

 private:
  ~QrCodeRequesterImpl() override = default;

  // False when either is missing.
  bool EnsureAgent();
  bool IsGenericAccount();
  oru::result_t AcquireStaticQrCode(IQrCodeCallback* callback);
  oru::result_t AcquireDynamicQrCode(IQrCodeCallback* callback, uint32_t parameter);

  product_platform::InterfaceSlot<vpn::IVpnAvailability> m_availability;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  oru::objptr_t<IHbxClient> m_agent;
  oru::objptr_t<IHbxQrCodeProvider> m_provider;
  std::vector<oru::objptr_t<QrCodeCallbackControl>> m_controls;
};

}  // namespace hbx
