/*
 * Sends a small ping record each time a persistent daily schedule fires. Product start and a newly
 * accepted licence agreement both lead to EnsureSchedule, which adds the schedule if it is missing
 * and the agreement is accepted. The scheduler's event then leads to SendPingStatistics, which
 * checks the agreement again and gathers the installation id and locale. Exceptions end in the
 * event handlers, so a failed attempt does not reach the event's sender.
 */
#include "statistics/vpn_installation_statistics.h"

#include "common/agreements.h"
#include "common/statistics_sender.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/statistics_transport.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/locale_parts_provider.h"
#include "statistics/public/vpn_statistics_records.h"
#include "win32/system/clock.h"

namespace statistics::vpn {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr uint32_t kPeriodSeconds = 86400;
constexpr uint32_t kWholeMinutes = 5;

}  // namespace

constinit const product_platform::LogicRegistration kVpnInstallationStatisticsRegistration =
    product_platform::DeclareLogic<VpnInstallationStatistics,
                                   product_platform::Requires<bl::IScheduler, edition::IProductInfo>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kVpnInstallationStatisticsClassId});

VpnInstallationStatistics::VpnInstallationStatistics(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnInstallationStatistics") {
  agreements::AcceptanceSubscription subscription = agreements::SubscribeToAcceptanceChanges(locator(), this);
  // The null argument means that no registration id is kept in this class, so it has no handle for
  // ending the subscription itself.
  RegisterSubscription(subscription.result, std::move(subscription.unsubscriber), IAcceptanceFactChangedEvent::iid,
                       nullptr, IAgreementChangedEventsSubscription::iid);
}

// Calling the lazy getters here fetches both interfaces ahead of their first use; the results are
// not checked, so each user tests for null.
void VpnInstallationStatistics::AcquireDependencies() {
  Scheduler();
  InstallationIdProvider();
}

bl::IScheduler* VpnInstallationStatistics::Scheduler() { return GetInterfaceLazy(m_scheduler); }
edition::IProductInfo* VpnInstallationStatistics::InstallationIdProvider() {
  return GetInterfaceLazy(m_installation_id);
}

oru::result_t VpnInstallationStatistics::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  try {
    // A withdrawal or a change to another agreement does nothing here. An existing schedule stays,
    // and SendPingStatistics does the refusing.
    if (fact.agreementId.view() == agreements::kEulaAgreementName && fact.accepted) EnsureSchedule();
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

void VpnInstallationStatistics::OnProductStarted(bool) {
  try {
    EnsureSchedule();
  } catch (...) {
    ManageCurrentException();
  }
}

void VpnInstallationStatistics::OnSchedule(uint32_t id) {
  // The event carries the id of the schedule that fired; ids other than this one are ignored.
  if (id != kVpnCountInstallationScheduleId) return;
  try {
    SendPingStatistics();
  } catch (...) {
    ManageCurrentException();
  }
}

void VpnInstallationStatistics::EnsureSchedule() {
  // The lookup and the Add must be one step: otherwise start-up and acceptance could both find the
  // schedule missing and both add it.
  std::lock_guard hold(m_lock);
  bl::IScheduler* scheduler = Scheduler();
  if (scheduler == nullptr || !scheduler->IsAvailable()) return;
  // A schedule that is found is left alone, since adding it anew would move its start to the
  // present moment at every product start.
  if (scheduler->GetSchedule(kVpnCountInstallationScheduleId, nullptr) >= 0) return;
  if (!agreements::IsEulaAccepted(locator())) return;
  ORU_TRACE(tracer(), 700, << "Schedule not exists");
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  bl::Schedule schedule(kVpnCountInstallationScheduleId, kVpnCountInstallationScheduleName);
  // The two 32-bit halves form one 64-bit time: high 1 and low 5 give 0x100000005. Persistence
  // lets the daily rhythm outlast a restart.
  schedule.StartAt(oru::DateTime((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime)).MakePersistent();
  if (schedule.record() != nullptr) {
    schedule.record()->period_seconds = kPeriodSeconds;
    schedule.record()->repeat_minutes = kWholeMinutes;
  }
  scheduler->Add(schedule);
}

oru::string8_t VpnInstallationStatistics::GetInstallationId() {
  edition::IProductInfo* provider = InstallationIdProvider();
  oru::string16_t id;
  const oru::result_t rc = provider != nullptr ? provider->GetMachineSignature(&id) : oru::eNoInterface;
  // Throwing ends the ping before Send, so no record goes out without an installation id.
  if (rc < 0) throw oru::CheckResultFailedException(kVpnInstallationStatisticsSource, 110, rc);
  return oru::text::Utf16ToMultiByte(id);
}

void VpnInstallationStatistics::SendPingStatistics() {
  // The schedule outlives a withdrawn agreement: ask again before each ping.
  if (!agreements::IsEulaAccepted(locator())) return;
  StatisticsSender sender(locator());
  // The transport is asked for first, so nothing is gathered when it is not available for this
  // record type.
  if (!sender.EnsureTransport(StructureName(oru::SerObjTraits<PingStatistics>::eIID))) return;
  PingStatistics ping;
  ping.id = GetInstallationId();
  vant::utils::LocalePartsProvider locale;
  locale.Parse(locator());
  locale.GetLocalization(&ping.localization, &ping.localizationCustomization);
  const oru::result_t rc = sender.Send(ping);
  // The result is only traced; nothing here repeats a failed send, and the next attempt comes with
  // the next schedule event.
  ORU_TRACE(tracer(), 700, << "Ping statistics send result " << oru::detail::MakeResultFormatter(rc));
}

}  // namespace statistics::vpn
