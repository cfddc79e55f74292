/*
 * Keeps a table from path name to registration state and lets the agent's events reset it.
 * SetState claims a path and re-arms the failure toast; status changes and registration failures
 * release whatever is in process through ClearInProcess. The event handlers hold no lock
 * themselves, since IsIdle and ClearInProcess each take the state lock, and they call the
 * notifications logic with it released. Subscriptions are made at product start.
 */
#include "portal/hbx_automatic_registration_logic.h"

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

constexpr uint32_t kStatusSubscriptionLine = 120;
constexpr int32_t kFailureWithoutToast = static_cast<int32_t>(0xA2CE000F);

}  // namespace

constinit const product_platform::LogicRegistration kHbxAutomaticRegistrationLogicRegistration =
    product_platform::DeclareLogic<HbxAutomaticRegistrationLogic,
                                   product_platform::Requires<IHbxAutomaticRegistrationNotifications>>(
        {.clsid = kHbxAutomaticRegistrationLogicClassId});

HbxAutomaticRegistrationLogic::HbxAutomaticRegistrationLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxAutomaticRegistrationLogic") {}

oru::result_t HbxAutomaticRegistrationLogic::SetState(const char* name, uint32_t length, uint32_t state) {
  return oru::CallAtBoundary(tracer(), "SetState: ", [&] {
    // A null name becomes the empty key and its length is ignored, so the string is never built
    // from a null pointer with a non-zero length.
    const std::string key(name != nullptr ? name : "", name != nullptr ? length : 0);
    ORU_TRACE(tracer(), 700, << "Hbx auto activation \"" << key << "\" new state: " << state);
    std::lock_guard lock(state_lock());
    if (state == kAutoRegistrationInProcess) {
      m_failure_reported.exchange(0);
      for (const auto& item : m_table) {
        const auto& other = item.first;
        // Only a different name blocks the request. With "a" in process, asking for "b" returns
        // 0x80000067 and leaves the table as it was, while asking for "a" again succeeds.
        const auto& other_state = item.second;
        if (other != key && other_state == kAutoRegistrationInProcess) {
          ORU_TRACE(tracer(), 300, << "Can't start auto registration " << other << " is already in process");
          return oru::MakeResult(0x80000067);
        }
      }
    }
    m_table[key] = state;
    return oru::sOk;
  });
}

oru::result_t HbxAutomaticRegistrationLogic::GetState(const char* name, uint32_t length, uint32_t* state) {
  return oru::CallAtBoundary(tracer(), "GetState: ", [&] {
    const std::string key(name != nullptr ? name : "", name != nullptr ? length : 0);
    std::lock_guard lock(state_lock());
    const auto it = m_table.find(key);
    // An unknown name leaves the caller's state untouched; a null state pointer turns the call
    // into a plain existence test.
    if (it == m_table.end()) return oru::eNotFound;
    if (state != nullptr) *state = it->second;
    return oru::sOk;
  });
}

// The answer is 1 or 0 carried in a result_t, so callers compare it with 1. An empty table is
// idle, and any state other than idle counts as busy, not just in process.
oru::result_t HbxAutomaticRegistrationLogic::IsIdle() {
  std::lock_guard lock(state_lock());
  for (const auto& entry : m_table) {
    if (entry.second != kAutoRegistrationIdle) return 0;
  }
  return 1;
}

void HbxAutomaticRegistrationLogic::OnProductStarted(bool) {
  const oru::result_t account = SubscribeThrough<IHbxAccountEventSubscription>(
      IHbxAccountEvents::iid, IHbxAccountEventSubscription::iid, static_cast<IHbxAccountEvents*>(this));
  // This failure is only traced, so the connection-status subscription below is still attempted.
  if (oru::Failed(account)) {
    ORU_TRACE(tracer(), 300, << "Failed to subscribe to HBX account status events, rc = "
                             << oru::detail::HexValue32(account));
  }
  oru::CheckResult(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                       IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                       static_cast<IHbxConnectionStatusEvents*>(this)),
                   kHbxAutomaticRegistrationLogicSource, kStatusSubscriptionLine);
}

void HbxAutomaticRegistrationLogic::ClearInProcess() {
  std::lock_guard lock(state_lock());
  for (auto& entry : m_table) {
    // Other states are kept, so IsIdle may still answer 0 after this.
    if (entry.second == kAutoRegistrationInProcess) entry.second = kAutoRegistrationIdle;
  }
}

oru::result_t HbxAutomaticRegistrationLogic::OnConnectionStatusChanged(const uint32_t& status) {
  try {
    ORU_TRACE(tracer(), 700, << "OnConnectionStatusChanged: " << status);
    if (status == kStatusNotRegistered) {
      Notifications()->WithdrawAutoRegisterToast();
      ClearInProcess();
    } else if (status == 2 || status == kStatusConnected) {
      ClearInProcess();
    }
  } catch (...) {
    ManageCurrentException("OnConnectionStatusChanged: ");
  }
  return oru::sOk;
}

oru::result_t HbxAutomaticRegistrationLogic::OnRegistrationFailed(int32_t result) {
  try {
    ORU_TRACE(tracer(), 700, << "OnRegistrationFailed: result " << oru::detail::HexValue32(result));
    // With nothing under way the failure does not concern an automatic path. Leaving before the
    // exchange keeps the one toast unspent.
    if (IsIdle() == 1) return oru::sOk;
    uint32_t expected = 0;
    // The first failure swaps 0 for 1 and goes on; a second finds 1 and leaves without clearing or
    // toasting, until SetState puts 0 back.
    if (!m_failure_reported.compare_exchange_strong(expected, 1)) return oru::sOk;
    ClearInProcess();
    // This one code still clears the marks and uses up the flag; only the toast is left out.
    if (result != kFailureWithoutToast) Notifications()->NotifyConnectionFailed(result);
  } catch (...) {
    ManageCurrentException("OnRegistrationFailed: ");
  }
  return oru::sOk;
}

}  // namespace hbx
