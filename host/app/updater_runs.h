// The bases updater's runs in ztr-service: once the business-logic core has
// started, each start of the "Updater" profile is first preprocessed by the
// core (a refused start runs nothing) and then played by the host's updater
// task on a thread of its own, so that a started "Updater" moves on to
// 0x00300031, tells its run events and ends in its script's state, the
// core customising and configuring each run. A run's end may start the next
// one; it is played in turn. The script is a successful run that updates no
// component unless changed through task().
//
// Threading: Start and Stop on the program's main thread; Stop before the
// core stops and is destroyed.
#pragma once

#include "belvok_host/belvok_root.h"
#include "belvok_host/updater_task.h"
#include "oru_host/simulations/updater_simulation.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/objptr.h"

namespace ztr_app {

class UpdaterRuns {
 public:
  UpdaterRuns(belvok_host::BelvokRoot& root, const oru_host::UpdaterSimulation& updater)
      : m_task(root, updater.update_process) {}
  ~UpdaterRuns() { Stop(); }
  UpdaterRuns(const UpdaterRuns&) = delete;
  UpdaterRuns& operator=(const UpdaterRuns&) = delete;

  // `core`: the started business-logic core; `sources`: the host's
  // service-configuration source. Runs started before are played now.
  // Without a core: nothing.
  void Start(void* core, oru::objptr_t<oru_host::TmEventSources> sources);
  // The run in progress ends; later starts are queued, never played, and
  // nothing more is asked of the core. Again: nothing.
  void Stop();

  belvok_host::UpdaterTask& task() { return m_task; }

 private:
  belvok_host::UpdaterTask m_task;
};

}  // namespace ztr_app
