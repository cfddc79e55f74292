#include "updater_runs.h"

#include <utility>

#include "belvok_host/framework_objects.h"

namespace ztr_app {

void UpdaterRuns::Start(void* core, oru::objptr_t<oru_host::TmEventSources> sources) {
  if (core == nullptr) return;
  m_task.Connect(belvok_host::FrameworkRef(core), std::move(sources));
  m_task.PlayOnThread();
}

void UpdaterRuns::Stop() {
  // The player first: a run in progress still reaches the core.
  m_task.StopPlaying();
  m_task.Connect(nullptr, nullptr);
}

}  // namespace ztr_app
