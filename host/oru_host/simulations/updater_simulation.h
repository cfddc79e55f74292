// The host updater as tests drive it: the sources of its run events
// (updater::IUpdateProcessEventsSubscription 0x932D78D5) and of task state
// changes (ITaskStateEventsSubscription 0x7C1A1510). Downloading and
// installing are not simulated; a test says what happened and the sources
// tell every subscribed sink, in subscription order, on the test's thread.
// A sink's exception does not keep the others from the event.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/updater_events.h"
#include "updates/public/updater_identity.h"

namespace oru_host {

// What one component record of an updated unit asks for after the update.
struct ComponentRestartWish {
  std::u16string action;  // e.g. "restart_service"; empty: none
  uint64_t delay = 0;     // 100-ns units
  bool takes_part = true;
};

class UpdateProcessEventsSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<updater::IUpdateProcessEventsSubscription>> {
 public:
  static oru::objptr_t<UpdateProcessEventsSource> Create();

  // Each answers how many sinks were called.
  uint32_t StartRun();
  uint32_t ComponentUpdated(const std::u16string& name);
  // The unit `name` with one component record per wish.
  uint32_t ComponentUpdated(const std::u16string& name, const std::vector<ComponentRestartWish>& wishes);
  uint32_t FinishRun(bool outcome);

 private:
  UpdateProcessEventsSource() = default;
  ~UpdateProcessEventsSource() override = default;
};

class TaskStateEventsSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<ITaskStateEventsSubscription>> {
 public:
  static oru::objptr_t<TaskStateEventsSource> Create();

  // The task `task_name` reached `state` with `detail`; answers how many
  // sinks were called.
  uint32_t TaskStateChanged(const std::u16string& task_name, uint32_t state, uint32_t detail);

 private:
  TaskStateEventsSource() = default;
  ~TaskStateEventsSource() override = default;
};

struct UpdaterSimulation {
  oru::objptr_t<UpdateProcessEventsSource> update_process;
  oru::objptr_t<TaskStateEventsSource> task_states;
};

// What the updater sends with each request to the update servers: the
// identity the product hands out (IUpdaterIdentityProvider 0x9C1CC97E, asked
// of `locator`). 0 with *out filled; otherwise the locator's or the
// product's failure (0x8000005D for a holder without the record) and *out
// left as it was.
oru::result_t RequestUpdaterIdentity(oru::IServiceLocator& locator, updates::UpdaterClientIdentity* out);

// 0, or the first registration's failure. `out` (when given) receives the
// sources.
oru::result_t RegisterUpdaterSimulation(ServiceLocator& locator, UpdaterSimulation* out = nullptr);

}  // namespace oru_host
