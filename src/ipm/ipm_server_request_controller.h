// IpmServerRequestController: when the host's in-product message component
// asks the server for new content. One persistent schedule, "ipm_schedule",
// first due after the delayed start, later at the interval each successful
// response names (seconds); due schedules, requests for fresh content and the
// end of a metered connection start an update unless the content index is
// not https or the connection is metered. The updates in flight become one
// status (Updating until the last of them answered, then UpToDate or
// UpdateError by its code), whose changes reach the status subscribers on the
// logic's pipeline, in order.
//
// Threading: the requests lock guards the pending list and the status;
// subscribers are called on the pipeline without it. The network watch is
// set up once, under its own lock. Host responses come on host threads and
// find the controller through a weak reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "core/public/tm_events.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/ipm_component.h"
#include "network/public/cost_aware_networking.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/vector.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmServerRequestControllerRegistration;

inline constexpr uint32_t kIpmScheduleId = 0x17E831DD;
inline constexpr const char* kIpmScheduleName = "ipm_schedule";

// The controller's interface 0xC54A3E9B: two operations that answer 0.
struct IIpmServerRequestControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xC54A3E9B;
  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4

 protected:
  ~IIpmServerRequestControl() = default;
};

class IpmServerRequestController;

// One update in flight: the host's callback, reaching the controller while
// it lives.
class ContentUpdateRequest final : public oru::ObjectImpl<IContentUpdateCallback> {
 public:
  ContentUpdateRequest(product_platform::SelfPtr controller, IpmServerRequestController* owner);
  oru::result_t OnResponse(oru::result_t rc, uint32_t secondsTillNextRequest) override;

 private:
  ~ContentUpdateRequest() override = default;

  const product_platform::SelfPtr m_controller;
  IpmServerRequestController* const m_owner;  // valid while m_controller locks
};

class IpmServerRequestController final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<IIpmServerRequestControl, product_platform::listing::kExclusive>,
          product_platform::Served<IContentUpdateStatusProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IContentUpdateStatusSubscription>,
          product_platform::Served<IContentRequestInitiator>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit IpmServerRequestController(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t Reserved3() override { return 0; }
  oru::result_t Reserved4() override { return 0; }
  oru::result_t GetContentUpdateStatus(ContentUpdateStatus* status) override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;
  oru::result_t PokeRequest(oru::types::serid_t serid) override { return UpdateContent(serid); }

  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;
  void OnDelayedStartup() override;
  void OnSchedule(uint32_t id) override;

  // 1 when updates are not allowed now, else the result of starting one.
  oru::result_t UpdateContent(oru::types::serid_t serid);
  void OnResponseReceived(oru::result_t rc, uint32_t seconds, ContentUpdateRequest* request);
  void OnNetworkActivityChanged(bool suspended);

 private:
  ~IpmServerRequestController() override = default;

  bool IsUpdateAllowed();
  oru::result_t StartUpdate(IIpmComponent* service, oru::types::serid_t serid);
  void InitNetworkCostWatch();
  // Under m_requests.
  void RemoveRequest(ContentUpdateRequest* request);
  void SetStatus(ContentUpdateStatus status);
  oru::result_t ScheduleNext(bool useStartupDelay, uint64_t period);
  bool HasSchedule();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<ICostAwareNetworking> m_networking;
  product_platform::InterfaceSlot<IIpmComponentProvider> m_component_provider;

  std::atomic<uint8_t> m_insecure_index{0};
  std::atomic<uint32_t> m_network_suspended{0};
  std::mutex m_watch_lock;
  bool m_watch_set_up = false;  // under m_watch_lock

  std::mutex m_requests;
  oru::types::vector_t<oru::objptr_t<ContentUpdateRequest>> m_pending;  // under m_requests, in start order
  ContentUpdateStatus m_status = kUpToDate;               // under m_requests

  product_platform::EventSinkList m_subscribers;
};

}  // namespace ipm
