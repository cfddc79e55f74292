// The bases updater task as the framework's task manager runs it on this
// host. Each start of the "Updater" profile through the framework
// task-manager object's slot 7 (the task manager raises its state 0x300021)
// queues one run; RunStarted plays the queued runs on the caller's thread:
// state 0x00300031 raised; the host updater's run events (started, each
// component of the script, or of the script's own work, updated, finished
// with the outcome); then the script's end state (0xA0, 0x94 or 0x004000F0)
// with its error code, or the failed work's, written to the profile and
// raised. A script whose start fails ends the
// run at once in 0x004000F0 with that code and without run events.
//
// Connected to the business logic (its task-manager client, and the host's
// service-configuration source), a start of "Updater" or "RollbackUpdate"
// (the updater task's two profiles) is first preprocessed by it
// (action 0x00160D02 with the task and start parameters whose requesting
// object carries the settable properties 0x205011FF and 0x2050100E) and a
// negative answer refuses it; a played run then first has its settings
// customised (kind 1, a 0x2F6AAC48 record with the script's source kinds)
// and asks for the configuration "UpdaterFacadeProxyFactory", both kept as
// the logic left them.
//
// Runs are played only when asked (RunStarted), or by the task's own player
// thread once PlayOnThread has started it, never inside slot 7's call: the
// caller of the start may hold its own lock then, and a played run's end
// may start the next run. One per root, taken off the root's profile table
// when destroyed (the player stopped first). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/profile_table.h"
#include "oru_host/simulations/updater_simulation.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "updates/public/update_controller.h"
#include "updates/public/updater_facade_proxy_config.h"

namespace belvok_host {

class BelvokRoot;

struct UpdaterRunScript {
  uint32_t end_state = 0xA0;
  uint32_t error_code = 0;
  std::vector<std::u16string> components = {};
  // Not 0: the updater does not come up; the run fails with this code.
  oru::result_t start_failure = 0;
  // The kinds of the update sources the run's settings list.
  std::vector<uint32_t> source_kinds = {};
  // The serialization id of the record the run's settings are customised
  // in: the updater task's 0x2F6AAC48, or, for any other id, a bare task
  // settings record (0x200), which the updater cannot read.
  uint32_t settings_record = belvok_updater::UpdaterTaskSettings::eIID;
  // The run's own download work, done after the run started: it names the
  // components it updated; a failure ends the run in 0x004000F0 with that
  // code whatever the script's end state. Null: none.
  std::function<oru::result_t(std::vector<std::u16string>* updated)> work = {};
};

// The requesting object's properties of a start; -1: not set.
struct UpdaterStartRequest {
  int64_t kind = -1;  // 0x205011FF
  int64_t time = -1;  // 0x2050100E
};

class UpdaterTask {
 public:
  // `runs` tells the run events; null: none are told.
  UpdaterTask(BelvokRoot& root, oru::objptr_t<oru_host::UpdateProcessEventsSource> runs);
  ~UpdaterTask();
  UpdaterTask(const UpdaterTask&) = delete;
  UpdaterTask& operator=(const UpdaterTask&) = delete;

  // `client`: the core's framework object (its task-manager client slots);
  // `sources`: the host's service-configuration source. Null: not asked.
  void Connect(belvok::ObjectRef* client, oru::objptr_t<oru_host::TmEventSources> sources);
  void SetStartRequest(UpdaterStartRequest request);

  // What the runs started from now on do.
  void SetScript(UpdaterRunScript script);
  // Runs started and not yet played.
  size_t Pending() const;
  // Plays the queued runs in start order; their number.
  size_t RunStarted();
  // From now on a thread of the task plays each run as it is queued (those
  // already queued first), one at a time in start order. Once; a second
  // call while it plays does nothing.
  void PlayOnThread();
  // The player ends after the run it plays; runs still queued stay queued.
  // Never from a run's own calls (a logic told of the run's states).
  void StopPlaying();
  // Runs played to their end state so far, by either way.
  size_t Played() const;

  // The last run's settings as the customisation left them, and its answer;
  // false before any.
  bool LastSettings(belvok_updater::UpdaterTaskSettings* out, oru::result_t* answer) const;
  // The last bare task settings record as the customisation left it, and
  // its answer; false before any.
  bool LastBareSettings(cTaskSettings* out, oru::result_t* answer) const;
  // The last configuration "UpdaterFacadeProxyFactory" as the logic filled
  // it, and the answer; false before any.
  bool LastProxyConfig(updates::UpdaterFacadeProxyFactoryConfig* out, oru::result_t* answer) const;

 private:
  struct Run {
    ProfileStateChange start;
    UpdaterRunScript script;
  };
  void Play(const Run& run);
  void PlayerLoop();
  oru::result_t Preprocess(const std::string& name, const std::string& type);
  void Customise(const Run& run);

  BelvokRoot& m_root;
  const oru::objptr_t<oru_host::UpdateProcessEventsSource> m_runs;
  mutable std::mutex m_mutex;
  UpdaterRunScript m_script;
  std::vector<Run> m_queued;
  size_t m_played = 0;
  std::condition_variable m_queue_changed;
  bool m_stop_playing = false;
  std::thread m_player;
  belvok::ObjectRef* m_client = nullptr;
  oru::objptr_t<oru_host::TmEventSources> m_sources;
  UpdaterStartRequest m_start;
  bool m_customised = false;
  belvok_updater::UpdaterTaskSettings m_settings;
  oru::result_t m_settings_answer = 0;
  bool m_bare_customised = false;
  cTaskSettings m_bare;
  oru::result_t m_bare_answer = 0;
  bool m_configured = false;
  updates::UpdaterFacadeProxyFactoryConfig m_proxy;
  oru::result_t m_proxy_answer = 0;
};

}  // namespace belvok_host
