/*
 * Serves QR codes to the user interface's callback. When the agent reports a connection bound to
 * an account, the request goes to the provider through a QrCodeCallbackControl; in the other cases
 * the built-in picture is drawn and handed over before the call returns. The control sits in the
 * requester's list from before the request until its answer takes it out. Agent, provider and list
 * are shared state under the logic's state lock.
 */
#include "portal/qr_code_requester.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

constexpr uint32_t kBuiltInSize = 33;
constexpr uint32_t kBuiltInLifetime = 1800;
constexpr uint32_t kLine = 90;

// Dark when inside one of the three corner finder squares' rings.
bool FinderModule(uint32_t row, uint32_t column) {
  // Distance from the centre module (3, 3), taken as the larger of the two axis distances. The
  // operands are unsigned, so the comparisons pick the order that cannot wrap below zero. Row 1,
  // column 3 gives 2, the light ring; row 0, column 3 gives 3, the dark border.
  const uint32_t ring = std::max(row > 3 ? row - 3 : 3 - row, column > 3 ? column - 3 : 3 - column);
  return ring != 2 && ring <= 3;
}

}  // namespace

constinit const product_platform::LogicRegistration kQrCodeRequesterRegistration =
    product_platform::DeclareLogic<QrCodeRequesterImpl,
                                   product_platform::Requires<vpn::IVpnAvailability, bl::IPersistentStorage>>(
        {.clsid = kQrCodeRequesterClassId});

QrCode BuiltInQrCode() {
  QrCode code;
  code.size = kBuiltInSize;
  code.lifetime = kBuiltInLifetime;
  code.modules.resize(kBuiltInSize * kBuiltInSize);
  // First row or column of the far finder squares: 33 - 7 = 26. Subtracting it maps 26..32 onto
  // the 0..6 that FinderModule expects.
  const uint32_t last = kBuiltInSize - 7;
  // Fixed seed, so each call draws the same picture. The state advances just in the last branch
  // below; changing which modules reach that branch also changes those drawn after them.
  uint32_t noise = 0x2545F491;
  for (uint32_t row = 0; row < kBuiltInSize; ++row) {
    for (uint32_t column = 0; column < kBuiltInSize; ++column) {
      bool dark = false;
      if (row < 7 && column < 7) {
        dark = FinderModule(row, column);
      } else if (row < 7 && column >= last) {
        dark = FinderModule(row, column - last);
      } else if (row >= last && column < 7) {
        dark = FinderModule(row - last, column);
      } else if (row < 8 && column < 8) {
        dark = false;
      } else if (row == 6 || column == 6) {
        // Even sums are dark: in row 6, column 8 is dark and column 9 light.
        dark = (row + column) % 2 == 0;
      } else {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        dark = (noise & 1) != 0;
      }
      code.modules[row * kBuiltInSize + column] = dark ? 1 : 0;
    }
  }
  return code;
}

// --- QrCodeCallbackControl ---

QrCodeCallbackControl::QrCodeCallbackControl(oru::IServiceLocator* locator, product_platform::SelfPtr self,
                                             QrCodeRequesterImpl* requester, IQrCodeCallback* callback)
    : m_tracer(oru::detail::CreatePrefixTracer(oru::GetInterfaceChecked<oru::ITracer>(locator).get(),
                                               "QrCodeCallbackControl")),
      m_self(std::move(self)),
      m_requester(requester),
      m_callback(oru::objptr_t<IQrCodeCallback>::share(callback)) {}

oru::result_t QrCodeCallbackControl::Answer(const QrCode& code) {
  // The requester's list may hold the last reference.
  const oru::objptr_t<QrCodeCallbackControl> self = oru::objptr_t<QrCodeCallbackControl>::share(this);
  // Tells a throw from the interface's callback, which yields eUnspecified, from a throw during
  // the removal, after which the callback's own result still counts.
  bool answered = false;
  oru::result_t rc = oru::eUnspecified;
  try {
    rc = m_callback ? m_callback->OnQrCode(code) : oru::eUnexpected;
    answered = true;
    // The locked token keeps the requester alive through the removal. When it cannot be locked,
    // m_requester may dangle and is not touched.
    if (const auto alive = m_self.lock()) m_requester->RemoveUiControl(this);
    return rc;
  } catch (...) {
    const oru::result_t failure = oru::ManageException(m_tracer.get(), nullptr);
    static_cast<void>(failure);
    return answered ? rc : oru::eUnspecified;
  }
}

oru::result_t QrCodeCallbackControl::OnQrCode(const QrCode& code) { return Answer(code); }

oru::result_t QrCodeCallbackControl::OnFailed() { return Answer(BuiltInQrCode()); }

// --- QrCodeRequesterImpl ---

QrCodeRequesterImpl::QrCodeRequesterImpl(product_platform::LogicContext* context)
    : LogicImpl(context, "QrCodeRequesterImpl") {}

void QrCodeRequesterImpl::AcquireDependencies() {
  GetInterfaceLazy(m_availability);
  GetInterfaceLazy(m_storage);
}

void QrCodeRequesterImpl::OnProductStarted(bool) {
  try {
    ORU_TRACE(tracer(), 700, << "OnStartup");
    // Both lookups finish before either member changes, so a throw leaves the members as they were
    // and EnsureAgent can try again at the next request.
    oru::objptr_t<IHbxClient> agent = oru::GetInterfaceChecked<IHbxClient>(locator());
    oru::objptr_t<IHbxQrCodeProvider> provider = oru::GetInterfaceChecked<IHbxQrCodeProvider>(locator());
    std::lock_guard lock(state_lock());
    m_agent = std::move(agent);
    m_provider = std::move(provider);
  } catch (...) {
    ManageCurrentException("OnStartup: ");
  }
}

// Runs with the state lock held, since it may write both members. They are stored together after
// both lookups succeed, so a failure leaves no half-filled pair.
bool QrCodeRequesterImpl::EnsureAgent() {
  if (m_agent && m_provider) return true;
  oru::objptr_t<IHbxClient> agent;
  oru::objptr_t<IHbxQrCodeProvider> provider;
  if (locator()->GetInterface(IHbxClient::iid, 0, agent.put_void()) < 0 || !agent) return false;
  if (locator()->GetInterface(IHbxQrCodeProvider::iid, 0, provider.put_void()) < 0 || !provider) return false;
  m_agent = std::move(agent);
  m_provider = std::move(provider);
  return true;
}

// Dereferences m_agent, so it must run after EnsureAgent has succeeded. A failed query counts as
// no, which steers the request to the built-in code.
bool QrCodeRequesterImpl::IsGenericAccount() {
  uint32_t status = 0;
  oru::result_t rc = m_agent->GetConnectionStatus(&status);
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kQrCodeRequesterSource, static_cast<int32_t>(kLine), "m_hbxClient->GetConnectionStatus(connectionStatus)", rc);
    return false;
  }
  if (status != kStatusConnected) return false;
  uint32_t anonymous = 0;
  rc = m_agent->GetAnonymousState(&anonymous);
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kQrCodeRequesterSource, static_cast<int32_t>(kLine), "m_hbxClient->GetAnonymousState(anonymousState)", rc);
    return false;
  }
  return anonymous == kBoundToAccount;
}

oru::result_t QrCodeRequesterImpl::AcquireQrCode(IQrCodeCallback* callback, uint32_t parameter) {
  return oru::CallAtBoundary(tracer(), "AcquireQrCode: ", [&] {
    ORU_TRACE(tracer(), 700, << "AcquireQrCode");
    if (callback == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(state_lock());
    if (!EnsureAgent() || !IsGenericAccount()) {
      ORU_TRACE(tracer(), 500, << "Hbx is not connected to Generic account");
      return AcquireStaticQrCode(callback);
    }
    oru::result_t rc = AcquireDynamicQrCode(callback, parameter);
    if (rc < 0) {
      ORU_TRACE(tracer(), 500, << "AcquireDynamicQrCode failed with rc = " << oru::detail::HexValue32(rc));
      // The fallback's result replaces the dynamic error, so the caller sees a failure here just
      // when both ways failed.
      rc = AcquireStaticQrCode(callback);
      if (rc < 0) ORU_TRACE(tracer(), 300, << "Can't request static qr-code with rc = " << oru::detail::HexValue32(rc));
    }
    return rc;
  });
}

oru::result_t QrCodeRequesterImpl::AcquireStaticQrCode(IQrCodeCallback* callback) {
  ORU_TRACE(tracer(), 700, << "bl::QrCodeRequesterImpl::AcquireStaticQrCode");
  return callback->OnQrCode(BuiltInQrCode());
}

oru::result_t QrCodeRequesterImpl::AcquireDynamicQrCode(IQrCodeCallback* callback, uint32_t parameter) {
  ORU_TRACE(tracer(), 700, << "bl::QrCodeRequesterImpl::AcquireDynamicQrCode");
  const oru::objptr_t<QrCodeCallbackControl> control(new QrCodeCallbackControl(locator(), GetSelfPtr(), this, callback));
  // Listed before the request goes out: an answer may arrive before RequestDynamicQrCode returns,
  // and its removal must find the control.
  m_controls.push_back(control);
  const bool flag = false;
  const oru::result_t rc = m_provider->RequestDynamicQrCode(m_agent.get(), flag, control.get(), parameter);
  // RemoveUiControl takes the state lock that AcquireQrCode already holds, so that lock must let
  // the same thread enter again.
  if (rc < 0) RemoveUiControl(control.get());
  return rc;
}

void QrCodeRequesterImpl::RemoveUiControl(QrCodeCallbackControl* control) {
  std::lock_guard lock(state_lock());
  const auto it = std::find_if(m_controls.begin(), m_controls.end(),
                               [control](const oru::objptr_t<QrCodeCallbackControl>& c) { return c.get() == control; });
  // A control may be gone already, for instance when it answered during a request that then
  // failed; that is traced and otherwise ignored.
  if (it == m_controls.end()) {
    ORU_TRACE(tracer(), 300, << "Can't find ui control to remove");
    return;
  }
  m_controls.erase(it);
}

size_t QrCodeRequesterImpl::ControlCountForTest() {
  std::lock_guard lock(state_lock());
  return m_controls.size();
}

}  // namespace hbx
