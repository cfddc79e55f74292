// DnxInfoProvider (class id 0xDC8B875A): where the cloud-network client and
// the power-mode logics meet the business logic. It records the user's
// participation as the "Dnx" acceptance and tells the client's subscribers
// of every change of it, counts suspensions of the client's background
// activity, answers the product's update target and puts the product's
// hotfix text into the client's configuration.
//
// Threading: any thread. The suspend count is atomic; the acceptance sinks
// are a copy-on-write list told outside its lock; the hotfix text is read
// once (std::call_once) however many configuration events race.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "statistics/public/dnx_client.h"

namespace dnx {

inline constexpr oru::clsid_t kDnxInfoProviderClassId = 0xDC8B875A;
inline constexpr const char* kDnxInfoProviderSource = "dnx_info_provider";

extern const product_platform::LogicRegistration kDnxInfoProviderRegistration;

class DnxInfoProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IDnxParticipation>,
          product_platform::Served<IDnxBackgroundActivityState>, product_platform::Served<IDnxUpdateTargetProvider>,
          product_platform::Served<IDnxAcceptanceSubscription>,
          product_platform::Served<IDnxBackgroundActivityControl, product_platform::listing::kExclusive>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the acceptance facts; a refused subscription throws.
  explicit DnxInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IDnxParticipation. A failure to record is traced and returned.
  oru::result_t SetParticipant(bool is_participant) override;
  bool IsNotAccepted() override;

  // IDnxBackgroundActivityState: suspended while the count is not 0.
  bool IsSuspended() override { return m_suspend_count.load() != 0; }

  // IDnxUpdateTargetProvider: "%UpdateTarget%" as a decimal number.
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetUpdateTarget(uint32_t* target) override;

  // IDnxAcceptanceSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }

  // IDnxBackgroundActivityControl: counted, not clamped; the answer carries
  // no meaning.
  oru::result_t SuspendBackgroundActivity() override;
  oru::result_t ResumeBackgroundActivity() override;

  // IAcceptanceFactChangedEvent: "Dnx" facts go to the sinks in order.
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;

  // IServiceConfigurationCustomizeEvents: the hotfix text into the client's
  // configuration.
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;

  // IProductGoingToStopEvents: no acceptance change is told any more.
  void OnProductGoingToStop() override;

 private:
  ~DnxInfoProvider() override = default;

  const oru::string16_t& HotfixText();

  product_platform::EventSinkList m_sinks;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  std::once_flag m_hotfix_read;
  oru::string16_t m_hotfix_text;
  std::atomic<int32_t> m_suspend_count{0};
};

}  // namespace dnx
