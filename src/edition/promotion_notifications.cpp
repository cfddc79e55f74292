#include "edition/promotion_notifications.h"

#include <string>
#include <type_traits>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/public/scheduler_record.h"
#include "core/public/system_info_provider.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace edition {

namespace {

constexpr const char* kNode = "PromotionNotifications";
constexpr uint64_t kNever = ~0ull;
constexpr const char16_t* kRequesterName = u"PromotionRequestResolver";

enum Line : uint32_t {
  kVpnStateLine = 60,
  kProviderStateLine,
  kSessionLine,
  kStartLine,
  kScheduleLine,
  kConnectionQueryLine = 120,
  kProviderQueryLine,
  kResolverLine = 150,
  kCallbackLine,
  kSessionsLine = 170,
  kInstallDateLine = 180,
};

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

const char* KindName(uint32_t kind) {
  return kind == kPromotionIpProtection ? "IpProtection" : "OtherDevicesInstallation";
}

uint32_t ActionIdOf(uint32_t kind) {
  return kind == kPromotionIpProtection ? kIpProtectionActionId : kOtherDevicesInstallationActionId;
}

// The request the resolver carries to the user interface: its type is the
// promotion's action id.
struct PromotionRequest {
  uint32_t actionId = 0;
};

// Bound to the logic's completion sink; tells it only of a request the user
// handled (completed with 0). Holds the logic weakly: a pending request must
// not keep it alive.
class RequestCompleteCallback final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  RequestCompleteCallback(product_platform::SelfPtr owner, IPromotionRequestComplete* sink, uint32_t action_id)
      : m_owner(std::move(owner)), m_sink(sink) {
    if (m_sink == nullptr)
      throw oru::CheckFailedException("bl_vant/logic/request_complete_callback", kCallbackLine);
    request.actionId = action_id;
  }
  void OnResolved(oru::result_t result) override {
    if (result != 0) return;
    const auto owner = m_owner.lock();
    if (owner) m_sink->OnRequestComplete(request.actionId);
  }
  void OnPend(uint32_t) override {}

  PromotionRequest request;

 private:
  product_platform::SelfPtr m_owner;
  IPromotionRequestComplete* m_sink;
};

// Each creation subscription's refusal names its own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t r) {
    oru::CheckResult(r, kPromotionNotificationsSource,
                     std::is_same_v<E, bl::ISchedulerEvents> ? kScheduleLine : kStartLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kPromotionNotificationsRegistration =
    product_platform::DeclareLogic<
        PromotionNotifications,
        product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, vpn::IVpnConnection, vpn::IVpnStateProvider>,
        product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kPromotionNotificationsClassId});

PromotionNotifications::PromotionNotifications(product_platform::LogicContext* context)
    : LogicImpl(context, "PromotionNotifications") {
  bl::IPersistentStorage* storage = Storage();
  m_last_shown.Create(storage, kNode, "LastShownNotification", kPromotionOtherDevicesInstallation, tracer());
  m_last_shown_time.Create(storage, kNode, "LastShownTime", kNever, tracer());
  m_ip_protection_count.Create(storage, kNode, "IpProtectionShowCount", 0u, tracer());
  m_installation_count.Create(storage, kNode, "InstallationShowCount", 0u, tracer());
  m_schedule_missed.Create(storage, kNode, "ScheduleIsMissed", false, tracer());
  m_logon_postponement =
      environment::GetVariableAsUIntByName(*this, "ShouldPostponePromoteNotificationsAfterUserLogon", 1) != 0
          ? kLogonPostponement
          : 0;
  oru::CheckResult(SubscribeThrough<vpn::IVpnConnectionStateSubscription>(
                       vpn::IVpnConnectionStateEvents::iid, vpn::IVpnConnectionStateSubscription::iid,
                       static_cast<vpn::IVpnConnectionStateEvents*>(this)),
                   kPromotionNotificationsSource, kVpnStateLine);
  oru::CheckResult(SubscribeThrough<vpn::IVpnStateProviderEventsSubscription>(
                       vpn::IVpnStateProviderEvents::iid, vpn::IVpnStateProviderEventsSubscription::iid,
                       static_cast<vpn::IVpnStateProviderEvents*>(this)),
                   kPromotionNotificationsSource, kProviderStateLine);
  oru::CheckResult(SubscribeThrough<product_platform::ISessionChangeEventsSubscription>(
                       ISessionChangeEvents::iid, product_platform::ISessionChangeEventsSubscription::iid,
                       static_cast<ISessionChangeEvents*>(this)),
                   kPromotionNotificationsSource, kSessionLine);
}

void PromotionNotifications::AcquireDependencies() {
  Scheduler();
  Storage();
  Connection();
  Provider();
}

bl::IScheduler* PromotionNotifications::Scheduler() { return GetInterfaceLazy(m_scheduler); }
bl::IPersistentStorage* PromotionNotifications::Storage() { return GetInterfaceLazy(m_storage); }
vpn::IVpnConnection* PromotionNotifications::Connection() { return GetInterfaceLazy(m_connection); }
vpn::IVpnStateProvider* PromotionNotifications::Provider() { return GetInterfaceLazy(m_provider); }

bool PromotionNotifications::AllShown() {
  return m_ip_protection_count.Get() >= kMaxShowCount && m_installation_count.Get() >= kMaxShowCount;
}

std::optional<uint64_t> PromotionNotifications::TimeSinceLogon() {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ISystemInfoProvider::iid, 0, &raw);
  if (rc >= 0 && raw == nullptr) rc = oru::eNoInterface;
  oru::types::vector_t<ActiveSessionInfo> sessions;
  if (rc >= 0) {
    oru::objptr_t<ISystemInfoProvider> provider;
    provider.attach(static_cast<ISystemInfoProvider*>(raw));
    rc = provider->GetActiveSessions(&sessions);
  }
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kPromotionNotificationsSource, static_cast<int32_t>(kSessionsLine), "GetActiveSessions(sessions)", rc);
    sessions.clear();
  }
  std::optional<uint64_t> latest;
  for (const ActiveSessionInfo& s : sessions) {
    if (s.active && (!latest || s.logonTime > *latest)) latest = s.logonTime;
  }
  if (!latest) {
    ORU_TRACE(tracer(), 500, << "Active user sessions not found");
    return std::nullopt;
  }
  ORU_TRACE(tracer(), 700, << "User logon local time is " << oru::detail::FileTimeValue(*latest));
  const uint64_t now = Now();
  return now > *latest ? now - *latest : 0;
}

bool PromotionNotifications::IsEligible(uint32_t kind, uint64_t now) {
  uint32_t provider_state = 0;
  oru::CheckResult(Provider()->GetState(&provider_state), kPromotionNotificationsSource, kProviderQueryLine);
  if (provider_state != vpn::kVpnProviderInitialized) return false;
  if (kind == kPromotionIpProtection) {
    vpn::VpnConnectionInfo info;
    oru::CheckResult(Connection()->GetConnectionInfo(&info), kPromotionNotificationsSource, kConnectionQueryLine);
    if (info.state == vpn::vpn_state::kConnected) return false;
    if (m_ip_protection_count.Get() >= kMaxShowCount) return false;
  } else if (m_installation_count.Get() >= kMaxShowCount) {
    return false;
  }
  const uint64_t last = m_last_shown_time.Get();
  if (last == kNever) return true;
  const uint64_t interval = kind == m_last_shown.Get() ? kSameKindInterval : kOtherKindInterval;
  return now >= last + interval;
}

std::optional<uint32_t> PromotionNotifications::ChoosePromotion() {
  try {
    const uint64_t now = Now();
    oru::string16_t date;
    environment::ExpandString(*this, &date, u"%InstallDate%", nullptr);
    uint64_t installed = now;
    if (date.empty()) {
      oru::detail::TraceFailedResult(
          tracer(),
          oru::detail::CheckLocation{kPromotionNotificationsSource, static_cast<int32_t>(kInstallDateLine),
                                     "!installDate.empty()", "true"},
          oru::eUnexpected);
    } else {
      const oru::string8_t narrow = oru::text::Utf16ToMultiByte(date.data(), date.data() + date.size());
      const unsigned long long seconds = std::stoull(std::string(narrow.view()));
      installed = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull;
    }
    if (now < installed || now - installed < kMinInstallAge) return std::nullopt;

    const std::optional<uint64_t> since_logon = TimeSinceLogon();
    if (!since_logon || *since_logon < m_logon_postponement) return std::nullopt;

    const uint32_t last = m_last_shown.Get();
    const uint32_t other = last == kPromotionIpProtection ? kPromotionOtherDevicesInstallation : kPromotionIpProtection;
    for (const uint32_t kind : {other, last}) {
      if (IsEligible(kind, now)) return kind;
    }
  } catch (...) {
    ManageCurrentException();
  }
  return std::nullopt;
}

void PromotionNotifications::Show() {
  std::lock_guard lock(state_lock());
  const std::optional<uint32_t> kind = ChoosePromotion();
  if (!kind) return;
  RevokePending();
  try {
    ORU_TRACE(tracer(), 700, << "Push " << KindName(*kind) << " notification");
    void* raw = nullptr;
    oru::result_t got = locator()->GetInterface(IAlertRequestResolver::iid, 0, &raw);
    if (got >= 0 && raw == nullptr) got = oru::eNoInterface;
    if (got < 0) throw oru::GetInterfaceException(IAlertRequestResolver::iid, kPromotionNotificationsSource, kResolverLine, got);
    oru::objptr_t<IAlertRequestResolver> resolver;
    resolver.attach(static_cast<IAlertRequestResolver*>(raw));
    const oru::objptr_t<RequestCompleteCallback> callback(
        new RequestCompleteCallback(GetSelfPtr(), static_cast<IPromotionRequestComplete*>(this), ActionIdOf(*kind)));
    const TaskDescriptor task{oru::string16_t(kRequesterName), oru::string16_t(kRequesterName), 0};
    const AlertRequestRef request{&callback->request, ActionIdOf(*kind), allocator()};
    oru::objptr_t<ICancellable> handle;
    const oru::result_t rc = resolver->ResolveAsync(task, request, callback.get(), handle.put());
    ORU_TRACE(tracer(), 700, << "Async request " << (rc == 0 ? "successfully" : "can't be") << " charged: rc = " << rc);
    if (rc == 0) {
      m_last_shown.Set(*kind);
      m_last_shown_time.Set(Now());
      if (*kind == kPromotionIpProtection) {
        m_ip_protection_count.Set(m_ip_protection_count.Get() + 1);
      } else {
        m_installation_count.Set(m_installation_count.Get() + 1);
      }
      m_pending = std::move(handle);
    }
  } catch (...) {
    ManageCurrentException();
  }
  if (AllShown()) {
    DeleteSchedule();
  } else {
    Reschedule(kOtherKindInterval);
  }
}

void PromotionNotifications::RevokePending() {
  std::lock_guard lock(state_lock());
  if (!m_pending) return;
  m_pending->Cancel();
  ORU_TRACE(tracer(), 700, << "Request revoked with rc = " << oru::sOk);
  m_pending.reset();
}

void PromotionNotifications::DeleteSchedule() {
  const oru::result_t rc = Scheduler()->Remove(kPromotionScheduleId);
  ORU_TRACE(tracer(), 700, << "Delete schedule notification: rc = " << rc);
}

void PromotionNotifications::Reschedule(uint64_t delay) {
  try {
    DeleteSchedule();
    bl::Schedule schedule(kPromotionScheduleId, kPromotionScheduleName);
    schedule.StartAfter(delay);
    if (schedule.record() != nullptr) {
      schedule.record()->period_seconds = kSchedulePeriodSeconds;
      schedule.record()->word10 = 1;
    }
    const oru::result_t rc = Scheduler()->Add(schedule);
    m_schedule_missed.Set(false);
    ORU_TRACE(tracer(), 700, << "Reschedule notification: rc = " << rc);
  } catch (...) {
    ManageCurrentException();
  }
}

void PromotionNotifications::OnRequestComplete(uint32_t action_id) {
  ORU_TRACE(tracer(), 700,
            << (action_id == kIpProtectionActionId ? "User handle promotion ip protection request"
                                                   : "User handle promotion other devices installation request"));
  std::lock_guard lock(state_lock());
  m_pending.reset();
}

oru::result_t PromotionNotifications::OnStateChanged(const vpn::VpnConnectionState&, const vpn::VpnConnectionInfo& info) {
  ORU_TRACE(tracer(), 700, << "Vpn connection state changed to " << info.state);
  if (info.state == vpn::vpn_state::kConnected) {
    std::lock_guard lock(state_lock());
    if (m_last_shown.Get() == kPromotionIpProtection) RevokePending();
  }
  return oru::sOk;
}

oru::result_t PromotionNotifications::OnConnectionInitiated(const vpn::VpnConnectRequest&) { return oru::sOk; }
oru::result_t PromotionNotifications::OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) { return oru::sOk; }

oru::result_t PromotionNotifications::OnVpnStateProviderStateChanged(uint32_t state) {
  if (state == vpn::kVpnProviderInitialized) {
    Show();
  } else if (state == vpn::kVpnProviderError) {
    RevokePending();
  }
  return oru::sOk;
}

void PromotionNotifications::OnSessionChange(uint8_t code, uint64_t) {
  if (code != kSessionLogon || !m_schedule_missed.Get()) return;
  ORU_TRACE(tracer(), 700, << "User session logon and schedule is missed");
  Reschedule(m_logon_postponement);
}

void PromotionNotifications::OnProductStarted(bool) {
  bv_oru::ScheduleRecord existing;
  if (Scheduler()->GetSchedule(kPromotionScheduleId, &existing) >= 0) return;
  if (AllShown()) return;
  Reschedule(kMinInstallAge);
}

void PromotionNotifications::OnSchedule(uint32_t id) {
  if (id != kPromotionScheduleId) return;
  const std::optional<uint64_t> since_logon = TimeSinceLogon();
  if (!since_logon) {
    m_schedule_missed.Set(true);
    return;
  }
  const uint64_t elapsed = *since_logon;
  ExecuteAsync([this, elapsed] {
    if (elapsed >= m_logon_postponement) {
      Show();
    } else {
      Reschedule(m_logon_postponement - elapsed);
    }
  });
}

}  // namespace edition
