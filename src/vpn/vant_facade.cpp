/*
 * Answers the base product's calls by making objects on demand and by forwarding its notices to
 * other services. The three getters share one path: check the out pointer, create the object
 * through the locator, and hand it over after creation has succeeded. Event calls look up the
 * target service at the moment of the event and skip it quietly when it cannot be had.
 * OnCompoundEvent handles one event id itself and sends the others to OnEvent, while
 * UpdateImportantActivity is the common end of an activity event and a disconnect. Exceptions stop
 * at the public methods and become result codes.
 */
#include "vpn/vant_facade.h"

#include <string>

#include "contracts/ui/user_activities.h"
#include "core/logics/integration_policy.h"
#include "ipm/public/filtering_params.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/vant_ui_control.h"
#include "vpn/vpn_client_capability.h"
#include "vpn/vpn_client_controller.h"

namespace vpn {

namespace {

// Positions given to traces and failed checks; no logic here reads them. A getter's second check
// reports its base plus 2, so a failed controller creation shows 42 and a null out pointer 40.
constexpr int32_t kControllerLine = 40;
constexpr int32_t kCapabilityLine = 50;
constexpr int32_t kUiControlLine = 60;

// A null out pointer: the check traced, 0x80000046.
bool MissingOut(oru::ITracer* tracer, const void* out, int32_t line, const char* expression) {
  if (out != nullptr) return false;
  const oru::detail::CheckLocation location{kVantFacadeSource, line, expression, "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
  return true;
}

}  // namespace

// The two reserved values are tested before the number is formatted, so they do not show up as
// digits; an ordinary session 42 gives "42".
oru::string8_t UiSessionText(uint64_t session) {
  if (session == kAnyUiSession) return oru::string8_t("any");
  if (session == kInvalidUiSession) return oru::string8_t("invalid");
  return oru::string8_t(std::to_string(session).c_str());
}

oru::result_t CreateVantFacade(oru::IServiceLocator* locator, IDruConnectionReset* owner, IVantFacade** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  VantFacade* facade = nullptr;
  // The constructor takes its own reference to `owner`, so the caller keeps the one it has. On
  // failure `*out` is left unwritten.
  const oru::result_t rc = oru::CreateLocatorObject(locator, &facade, owner);
  if (rc < 0) return rc;
  *out = facade;
  return oru::sOk;
}

// Nothing is kept here: the reference that comes with the new controller passes to the caller, who
// must release it.
oru::result_t VantFacade::GetController(oru::IObject** controller) {
  try {
    if (MissingOut(tracer(), controller, kControllerLine, "!!controller")) return oru::eInvalidArgument;
    IVpnClientController* made = nullptr;
    oru::CheckResult(CreateVpnClientController(services().locator(), &made), kVantFacadeSource, kControllerLine + 2);
    *controller = made;
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VantFacade::GetCapabilityInfo(oru::IObject** capability) {
  try {
    if (MissingOut(tracer(), capability, kCapabilityLine, "!!capabilityInfo")) return oru::eInvalidArgument;
    VpnClientCapability* made = nullptr;
    oru::CheckResult(oru::CreateLocatorObject(services().locator(), &made), kVantFacadeSource, kCapabilityLine + 2);
    *capability = static_cast<IVpnClientCapability*>(made);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VantFacade::GetUiControlFacade(oru::IObject** control) {
  try {
    if (MissingOut(tracer(), control, kUiControlLine, "!!uiControlFacade")) return oru::eInvalidArgument;
    VantUiControl* made = nullptr;
    oru::CheckResult(oru::CreateLocatorObject(services().locator(), &made), kVantFacadeSource, kUiControlLine + 2);
    *control = made;
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VantFacade::OnEvent(uint32_t event_id) {
  try {
    ORU_TRACE(tracer(), 700, << "OnEvent: eventId = " << event_id);
    if (event_id == kFacadeEventIntegration) {
      oru::objptr_t<IVantIntegrationControl> control;
      // A service that cannot be had is no error: the event is dropped and the method still
      // returns success, as it does for an id it does not know.
      if (services().locator()->GetInterface(IVantIntegrationControl::iid, 0, control.put_void()) >= 0 && control) {
        control->OnHbxConnected();
      }
    } else if (event_id == kFacadeEventFilteringParams) {
      oru::objptr_t<ipm::IFilteringParamsRefresh> refresh;
      if (services().locator()->GetInterface(ipm::IFilteringParamsRefresh::iid, 0, refresh.put_void()) >= 0 &&
          refresh) {
        refresh->InvalidateAll();
      }
    }
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VantFacade::OnDisconnect() {
  try {
    // The connection is reset first, then activity is withdrawn under the "any" session, because a
    // base product that has let go cannot report the end of an activity itself.
    if (m_owner) m_owner->ResetDruConnection();
    UpdateImportantActivity(kAnyUiSession, false);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VantFacade::OnCompoundEvent(uint32_t event_id, const oru::anydescrptr_holder_t<>* payload) {
  try {
    const oru::SerObjDescriptor* descriptor =
        payload != nullptr && !payload->empty() ? payload->descriptor() : nullptr;
    const uint32_t serid = descriptor != nullptr ? descriptor->serid : 0;
    ORU_TRACE(tracer(), 700, << "OnCompoundEvent: eventId = " << event_id << ", payload serId = " << serid);
    // Other ids go on without their payload, which OnEvent has no parameter for.
    if (event_id != kImportantActivityEventId) return OnEvent(event_id);
    // With no payload to read, the event is still accepted with success and changes nothing.
    if (const ImportantActivityPayload* activity =
            payload != nullptr ? payload->get<ImportantActivityPayload>() : nullptr) {
      UpdateImportantActivity(activity->uiSession, activity->hasActivity);
    }
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

void VantFacade::UpdateImportantActivity(uint64_t session, bool has_activity) {
  ORU_TRACE(tracer(), 700,
            << "UpdateImportantActivity, uiSession = " << UiSessionText(session)
            << ", hasActivity = " << (has_activity ? "true" : "false"));
  oru::objptr_t<IUserActivities> activities;
  if (services().locator()->GetInterface(IUserActivities::iid, 0, activities.put_void()) < 0 ||
      !activities) {
    return;
  }
  // The 64-bit session travels as two halves, the low one first: 0x0000000200000005 is passed as 5
  // and 2.
  activities->UpdateImportantActivity(static_cast<uint32_t>(session), static_cast<uint32_t>(session >> 32), 0,
                                      has_activity);
}

}  // namespace vpn
