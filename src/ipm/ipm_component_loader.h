// IpmComponentLoader: the facade through which every logic reaches the
// host's in-product message component. The component is taken on demand,
// once the licence agreement is accepted: the filtering-parameter watch is
// switched on, the built-in content loaded, the component fetched and the
// content subscribers told (on the pipeline) that content is available. A
// withdrawn acceptance or the going-to-stop event releases it again. The
// loader also points the host task "IpmService" at the custom content folder
// before its settings take effect.
//
// Threading: initialisation and release run under the logic's state lock, on
// the caller's thread or the pipeline; the status notifications run on the
// pipeline in the order of the transitions.
#pragma once

#include <atomic>
#include <cstdint>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "ipm/layout.h"
#include "ipm/public/content_updates.h"
#include "ipm/public/filtering_params.h"
#include "ipm/public/ipm_component.h"
#include "ipm/public/static_content.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmComponentLoaderRegistration;

class IpmComponentLoader final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IIpmComponentProvider>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws when the content layout cannot be made.
  explicit IpmComponentLoader(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetService(IIpmComponent** component) override;
  oru::result_t GetParamsManager(IParamsManager** manager) override;

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;
  void OnDelayedStartup() override;
  void OnProductGoingToStop() override;

 private:
  ~IpmComponentLoader() override = default;

  oru::result_t TryInitializeIpmComponent(IIpmComponent** out);
  void Initialize(IIpmComponent** out);
  void Deinitialize(bool notify);
  void PostStatus(bool isAvailable);
  bool IsStopping() const;

  product_platform::InterfaceSlot<IFilteringParamsControl> m_params;
  product_platform::InterfaceSlot<IStaticContentLoader> m_static_content;
  product_platform::InterfaceSlot<IContentStatusSink> m_status_sink;
  const Layout m_layout;
  oru::objptr_t<IIpmComponent> m_component;  // under state_lock()
  std::atomic<uint32_t> m_delayed_start_seen{0};
};

}  // namespace ipm
