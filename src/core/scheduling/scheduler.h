// SchedulerLogic ("scheduler"), the logics' way to the older framework's
// scheduler: bl::IScheduler over the scheduler object that the
// configuration object hands out, all schedules under the one class
// 0x66A39C45. A due schedule's message (class 0x66A39C45, its id) becomes
// ISchedulerEvents::OnSchedule(id) on the framework's thread, unless the
// core stops. The framework scheduler is fetched on first need and given
// back at prepare-to-stop; the host scheduler (0x1DAA4E9A) is started at
// start-up done and stopped when the logic goes.
//
// Threading: operations come from any thread. The state lock serialises
// the fetch of the framework scheduler, its give-back and every operation
// that uses it, so it is never given back while in use.
#pragma once

#include <cstdint>
#include <vector>

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/objptr.h"

namespace bl_lib {

inline constexpr oru::clsid_t kSchedulerClassId = 0x96227971;
inline constexpr const char* kSchedulerSource = "platform/source/platform/source/logic/scheduler";
// The logic's own failure when the framework has no scheduler for it.
inline constexpr oru::result_t kSchedulerNotReady = static_cast<oru::result_t>(0x80000063);

extern const LogicRegistration kSchedulerRegistration;

class SchedulerLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<bl::IScheduler, product_platform::listing::kExclusive>,
          product_platform::Sink<IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Registers the due-schedule handler on the framework's root object (the
  // context must have a message dispatcher).
  explicit SchedulerLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // bl::IScheduler
  uint32_t MakeScheduleId(const char* name) override { return bl::MakeScheduleIdOf(name); }
  oru::result_t GetSchedule(uint32_t id, cSerializable* record) override;
  oru::result_t Add(const bl::Schedule& schedule) override;
  oru::result_t Add(uint32_t id, const cSerializable* record, const char* name) override;
  oru::result_t Remove(uint32_t id) override;
  oru::result_t Enable(bool is_enabled) override;
  uint32_t GetFrequency() override;
  oru::result_t SetFrequency(uint32_t frequency) override;
  bool IsAvailable() override;
  oru::result_t EnumerateSchedules(std::vector<bl::ScheduleInfo>& list) override;
  oru::result_t ChangeParameters(uint32_t class_id, uint32_t id) override;
  oru::result_t ChangeParameters(uint32_t class_id, uint32_t id, uint32_t shift_ms) override;

  // Sinks: start-up done, prepare to stop.
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;

 private:
  ~SchedulerLogic() override;

  // Under the state lock: the framework scheduler, asked of the
  // configuration object when none is held; 0x80000063 when there is none.
  oru::result_t GetScheduler(belvok::ObjectRef*& scheduler);
  // GetScheduler, tracing a failure at `line`.
  oru::result_t GetSchedulerOrTrace(belvok::ObjectRef*& scheduler, int32_t line);
  oru::result_t OnScheduleMessage(uint32_t id);
  oru::result_t ChangeParametersLocked(belvok::ObjectRef* scheduler, uint32_t class_id, uint32_t id,
                                       uint32_t shift_ms);

  product_platform::EventDispatcherSlot m_firing;
  belvok::ObjectRef* m_scheduler = nullptr;  // under the state lock
  oru::objptr_t<bl::IHostScheduler> m_host_scheduler;  // under the state lock
};

}  // namespace bl_lib
