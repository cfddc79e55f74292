/*
 * Passes one navigation request to the controls that the user-interface registry lists as active.
 * It first gets the registry, then polls it while it reports no interface, and last calls the
 * controls one after another, so a refusal by one does not keep the request from the next. The
 * call blocks its thread while it polls.
 */
#include "vpn/vant_ui_control.h"

#include "contracts/ui/ui_service_locator.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace vpn {

namespace {

constexpr int32_t kRegistryLine = 70;
constexpr int32_t kCollectLine = 86;

}  // namespace

oru::result_t VantUiControl::Navigate(uint32_t control_id) {
  ORU_TRACE(tracer(), 700, << "VantUiControl: Navigate to control id = " << control_id);
  try {
    oru::objptr_t<IUiServiceLocator> registry;
    oru::result_t rc = services().locator()->GetInterface(IUiServiceLocator::iid, 0, registry.put_void());
    // Success without an object is turned into a failure, so the registry pointer can be used
    // below without another test.
    if (rc >= 0 && !registry) rc = oru::eUnexpected;
    if (rc < 0) {
      oru::detail::TraceFailedResult(tracer(),
                                     {kVantUiControlSource, kRegistryLine,
                                      "oru::GetInterface(GetServiceLocator(), uiServiceLocator.Ref())",
                                      "ORU_SUCCEEDED(_result)"},
                                     rc);
      return rc;
    }
    oru::vector_t<oru::objptr_t<oru::IObject>> controls;
    for (uint32_t tries = 0; tries < kVantUiControlTries; ++tries) {
      // Each try starts from an empty list, so entries left by an earlier try cannot be called
      // twice.
      controls.clear();
      rc = registry->GetActiveInterfaces(vant::IVantUiControl::iid, 0, &controls);
      // A session's user interface that is still starting does not answer yet.
      if (rc != oru::eNoInterface) break;
      // The sleep follows the last try too: 100 tries without an answer cost 100 x 100 ms, and
      // `rc` then still holds eNoInterface, which is returned below.
      win32::GetClock().Sleep(kVantUiControlWaitMs);
      ORU_TRACE(tracer(), 700, << "VantUiControl: wait for vant::IVantUiControl");
    }
    if (rc < 0) {
      oru::detail::TraceFailedResult(tracer(), {kVantUiControlSource, kCollectLine, "ORU_SUCCEEDED(_result)", "bool"},
                                     rc);
      return rc;
    }
    bool any = false;
    for (const oru::objptr_t<oru::IObject>& object : controls) {
      oru::objptr_t<vant::IVantUiControl> control;
      oru::result_t navigated = object->QueryInterface(vant::IVantUiControl::iid, control.put_void());
      if (navigated >= 0 && control) navigated = control->Navigate(control_id);
      if (navigated < 0) {
        ORU_TRACE(tracer(), 300, << "VantUiControl: Navigate error, rc = " << oru::detail::HexValue32(navigated));
      } else {
        any = true;
      }
    }
    // One success outweighs the refusals: results of refused, done, refused give sOk. An empty
    // list gives kAllNavigationsFailed, since nothing set `any`.
    return any ? oru::sOk : kAllNavigationsFailed;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

}  // namespace vpn
