#include "statistics/dnx_info_provider.h"

#include <string_view>
#include <type_traits>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace dnx {

namespace {

using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr uint32_t kAcceptanceLine = 52;
constexpr int32_t kSetDnxAcceptedLine = 76;
constexpr uint32_t kConfigurationLine = 118;
constexpr uint32_t kStopLine = 119;

// Each refused subscription names its own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    static_assert(std::is_same_v<E, IServiceConfigurationCustomizeEvents> ||
                  std::is_same_v<E, bl_lib::IProductGoingToStopEvents>);
    oru::CheckResult(result, kDnxInfoProviderSource,
                     std::is_same_v<E, IServiceConfigurationCustomizeEvents> ? kConfigurationLine : kStopLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kDnxInfoProviderRegistration =
    product_platform::DeclareLogic<DnxInfoProvider,
                                   product_platform::Requires<product_platform::Id<0xE2E06DE0>, IProductHotfix>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kDnxInfoProviderClassId});

DnxInfoProvider::DnxInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "DnxInfoProvider"), m_sinks(allocator()) {
  agreements::AcceptanceSubscription subscription =
      agreements::SubscribeToAcceptanceChanges(locator(), static_cast<IAcceptanceFactChangedEvent*>(this));
  oru::CheckResult(RegisterSubscription(subscription.result, std::move(subscription.unsubscriber),
                                        IAcceptanceFactChangedEvent::iid, nullptr,
                                        IAgreementChangedEventsSubscription::iid),
                   kDnxInfoProviderSource, kAcceptanceLine);
}

oru::result_t DnxInfoProvider::SetParticipant(bool is_participant) {
  try {
    const oru::result_t rc = agreements::SetDnxAccepted(locator(), is_participant);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(tracer(),
                                     {kDnxInfoProviderSource, kSetDnxAcceptedLine,
                                      "SetDnxAccepted(GetServiceLocator(), isParticipant)", "ORU_SUCCEEDED"},
                                     rc);
      return rc;
    }
    ORU_TRACE(tracer(), 700, << "DNX participant is " << (is_participant ? "enabled" : "disabled") << " by settings");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

bool DnxInfoProvider::IsNotAccepted() {
  try {
    return !agreements::IsAgreementAccepted(locator(), oru::string8_t(kDnxAgreementId));
  } catch (...) {
    // Without an answer the agreement does not count as accepted.
    ManageCurrentException();
    return true;
  }
}

oru::result_t DnxInfoProvider::GetUpdateTarget(uint32_t* target) {
  if (target == nullptr) return oru::eInvalidArgument;
  try {
    *target = environment::GetVariableAsUInt(*this, oru::string16_t(u"UpdateTarget"), 0);
  } catch (...) {
    *target = 0;
    ManageCurrentException();
  }
  return *target != 0 ? oru::sOk : oru::eUnspecified;
}

oru::result_t DnxInfoProvider::SuspendBackgroundActivity() {
  const int32_t count = m_suspend_count.fetch_add(1) + 1;
  ORU_TRACE(tracer(), 700, << "Requested to suspend DNX background activity (" << count << " suspend requests total)");
  return oru::sOk;
}

oru::result_t DnxInfoProvider::ResumeBackgroundActivity() {
  const int32_t count = m_suspend_count.fetch_sub(1) - 1;
  ORU_TRACE(tracer(), 700, << "Requested to resume DNX background activity (" << count
                           << " suspend requests total); DNX background activity is currently "
                           << (count != 0 ? "suspended" : "resumed"));
  return oru::sOk;
}

oru::result_t DnxInfoProvider::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) {
  if (fact.agreementId.view() != std::string_view(kDnxAgreementId)) return oru::sOk;
  for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
    static_cast<IDnxAcceptanceEvents*>(sink)->OnDnxAcceptanceChanged(fact.accepted);
  }
  return oru::sOk;
}

const oru::string16_t& DnxInfoProvider::HotfixText() {
  // Read once: concurrent configuration events wait for the first reader
  // instead of seeing a half-written text. A throwing read leaves it unread.
  std::call_once(m_hotfix_read, [this] {
    oru::string16_t text;
    oru::CheckResult(GetInterfaceLazy(m_hotfix)->GetHotfixVersion(text), kDnxInfoProviderSource, kConfigurationLine);
    m_hotfix_text = std::move(text);
  });
  return m_hotfix_text;
}

oru::result_t DnxInfoProvider::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                                      const oru::anydescrptr_holder_t<>* settings) {
  try {
    if (name_first == nullptr || name_last < name_first ||
        std::u16string_view(name_first, static_cast<size_t>(name_last - name_first)) != kDnxClientServiceName) {
      return oru::sOk;
    }
    DnxClientConfiguration* configuration = settings != nullptr ? settings->get<DnxClientConfiguration>() : nullptr;
    if (configuration == nullptr) return oru::sOk;
    configuration->productHotfix = HotfixText();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void DnxInfoProvider::OnProductGoingToStop() { UnsubscribeEvents(IAcceptanceFactChangedEvent::iid); }

}  // namespace dnx
