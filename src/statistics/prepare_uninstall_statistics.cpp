/*
 * Keeps stored uninstallation packets up to date by rebuilding them on each acceptance event. The
 * constructor subscribes, AcquireDependencies fetches the interfaces, and Prepare then joins a
 * generator, which makes a packet from a record, with a saver, which drives the filling and hands
 * each finished packet to StorePacket.
 */
#include "statistics/prepare_uninstall_statistics.h"

#include "common/agreements.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "core/framework/logic_declaration.h"
#include "core/persistence/persistent_param.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace dnx {

namespace {

using licensing::agreements::IAcceptanceFactChangedEvent;

constexpr uint32_t kSubscribeLine = 40;
constexpr int32_t kStoreLine = 133;

}  // namespace

// Lists the same five interfaces that AcquireDependencies fetches; a new dependency belongs in
// both places.
constinit const product_platform::LogicRegistration kPrepareUninstallStatisticsRegistration =
    product_platform::DeclareLogic<
        PrepareUninstallStatistics,
        product_platform::Requires<diagnostics::IMachineId, edition::ICustomBuildInfoProvider, bl::IPersistentStorage,
                                   IProductHotfix, edition::IProductLocaleProvider>>(
        {.clsid = kPrepareUninstallStatisticsClassId});

PrepareUninstallStatistics::PrepareUninstallStatistics(product_platform::LogicContext* context)
    : LogicImpl(context, "PrepareUninstallStatistics") {
  agreements::AcceptanceSubscription subscription =
      agreements::SubscribeToAcceptanceChanges(locator(), static_cast<IAcceptanceFactChangedEvent*>(this));
  // The subscription's result goes in together with its unsubscriber, and a failing outcome
  // throws, so no object is left constructed without its subscription.
  oru::CheckResult(RegisterSubscription(subscription.result, std::move(subscription.unsubscriber),
                                        IAcceptanceFactChangedEvent::iid, nullptr,
                                        licensing::agreements::IAgreementChangedEventsSubscription::iid),
                   kPrepareUninstallStatisticsSource, kSubscribeLine);
}

void PrepareUninstallStatistics::AcquireDependencies() {
  GetInterfaceLazy(m_machine_id);
  GetInterfaceLazy(m_custom_build);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_hotfix);
  GetInterfaceLazy(m_locale);
}

// The fact itself is not examined: a change to another agreement also triggers a rebuild, and
// Prepare asks for the EULA state anew.
oru::result_t PrepareUninstallStatistics::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact&) {
  Prepare();
  return oru::sOk;
}

void PrepareUninstallStatistics::Prepare() {
  try {
    // Comes before anything is read or written, so when the EULA is not accepted, packets stored
    // earlier stay as they are.
    if (!agreements::IsAgreementAccepted(locator(), oru::string8_t(agreements::kEulaAgreementName))) return;
    oru::string8_t locale;
    GetInterfaceLazy(m_locale)->GetLocale(&locale);
    oru::string16_t hotfix;
    GetInterfaceLazy(m_hotfix)->GetHotfixNumber(hotfix);
    {
      // The lock covers only the one-time creation of the saver, which later runs reuse; filling
      // happens after it is released.
      std::lock_guard lock(state_lock());
      if (!m_saver) {
        m_saver = std::make_unique<UninstallStatisticsSaver>(tracer(), locator(), GetInterfaceLazy(m_machine_id),
                                                             GetInterfaceLazy(m_custom_build),
                                                             GetInterfaceLazy(m_storage));
      }
    }
    // Made anew for each run because the hotfix number may have changed. The callback holds it by
    // reference, so it may be used only until Prepare returns.
    UninstallPacketGenerator generator(locator(), hotfix);
    m_saver->Fill(
        locale,
        [&generator](const UninstallEvent& record, const std::array<uint8_t, 16>& pcid, uint32_t bundle) {
          return generator.Generate(record, pcid, bundle);
        },
        [this](const std::string& packet, const char* value_name) { StorePacket(packet, value_name); });
  } catch (...) {
    ManageCurrentException();
  }
}

void PrepareUninstallStatistics::StorePacket(const std::string& packet, const char* value_name) {
  bl::PersistentParam<oru::string8_t> value;
  value.Create(GetInterfaceLazy(m_storage), "", value_name, oru::string8_t(), tracer());
  // Going through c_str ends the value at the first zero byte, which suits text such as base64. A
  // failed write is traced and not thrown, so it does not keep the remaining packets from being
  // stored.
  const oru::result_t rc = value.Set(oru::string8_t(packet.c_str()));
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(tracer(),
                                   {kPrepareUninstallStatisticsSource, kStoreLine, "persistentParam.Set(base64Packet)",
                                    "ORU_SUCCEEDED(_result)"},
                                   rc);
  }
}

}  // namespace dnx
