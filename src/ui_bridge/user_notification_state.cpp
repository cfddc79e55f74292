#include "ui_bridge/user_notification_state.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/caller_session.h"

namespace ui_bridge {

namespace {

// "0x" and the hexadecimal digits.
struct Hex {
  uint64_t value;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, Hex hex) noexcept {
  s.WriteHex(hex.value);
  return s;
}

}  // namespace

constinit const product_platform::LogicRegistration kUserNotificationStateRegistration =
    product_platform::DeclareLogic<UserNotificationState, product_platform::Requires<IUserActivities>>(
        {.clsid = kUserNotificationStateClassId});

void UserNotificationState::AcquireDependencies() { GetInterfaceLazy(m_activities); }

oru::result_t UserNotificationState::OnUserStateChanged(GuiId client, uint32_t state) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    uint32_t caller = 0;
    if (GetImpersonatedSession(&caller) && caller != client.low) {
      ORU_TRACE(tracer(), 300, << "State " << state << " for session " << client.AsSigned()
                               << " is refused: the caller is in session " << caller);
      return oru::eAccessDenied;
    }
    ORU_TRACE(tracer(), 700, << "New state " << state << " in session " << client.AsSigned());
    IUserActivities* activities = GetInterfaceLazy(m_activities);
    const auto set = [&](uint32_t kind, bool active) {
      activities->UpdateImportantActivity(client.low, client.high, kind, active);
    };
    switch (state) {
      case kUserStateBusy:
      case kUserStateRunningDirect3dFullScreen:
      case kUserStatePresentationMode:
        set(kUserActivityBusy, true);
        set(kUserActivityQuietTime, false);
        break;
      case kUserStateQuietTime:
        set(kUserActivityQuietTime, true);
        set(kUserActivityBusy, false);
        break;
      default:
        set(kUserActivityBusy, false);
        set(kUserActivityQuietTime, false);
        break;
    }
    return oru::sOk;
  });
}

void UserNotificationState::OnDelayedStartup() {
  if (context()->core()->IsStopping()) return;
  // The event brings no mask.
  const uint32_t mask = 0;
  ORU_TRACE(tracer(), 700, << "Updatable configuration changed, untracked activity mask" << Hex{mask});
}

}  // namespace ui_bridge
