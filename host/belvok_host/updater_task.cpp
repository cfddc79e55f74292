#include "belvok_host/updater_task.h"

#include <utility>

#include "belvok_host/belvok_root.h"
#include "belvok_host/task_manager.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/bl_core_object.h"
#include "core/public/tm_events.h"
#include "device_modes/public/task_start_reason.h"
#include "runtime/text_utils.h"

namespace belvok_host {

namespace {

constexpr uint32_t kRunning = 0x00300031;
constexpr uint32_t kCompleted = 0xA0;
constexpr uint32_t kFailed = 0x004000F0;
constexpr uint32_t kPreprocessStartTask = 0x00160D02;
constexpr uint32_t kCustomiseKind = 1;

std::u16string Wide(const std::string& text) {
  const oru::string16_t wide = text_utils::Utf8ToUtf16(oru::string8_t(text.c_str()));
  return std::u16string(wide.data(), wide.size());
}

}  // namespace

UpdaterTask::UpdaterTask(BelvokRoot& root, oru::objptr_t<oru_host::UpdateProcessEventsSource> runs)
    : m_root(root), m_runs(std::move(runs)) {
  m_root.Profiles().SetTaskRunner([this](const ProfileStateChange& change) {
    if (!SameProfileName(change.name, "Updater")) return;
    std::lock_guard lock(m_mutex);
    m_queued.push_back({change, m_script});
    m_queue_changed.notify_all();
  });
}

UpdaterTask::~UpdaterTask() {
  StopPlaying();
  m_root.Profiles().SetStartGate(nullptr);
  m_root.Profiles().SetTaskRunner(nullptr);
}

void UpdaterTask::Connect(belvok::ObjectRef* client, oru::objptr_t<oru_host::TmEventSources> sources) {
  {
    std::lock_guard lock(m_mutex);
    m_client = client;
    m_sources = std::move(sources);
  }
  m_root.Profiles().SetStartGate([this](const std::string& name, const std::string& type) {
    const bool updater_task = SameProfileName(name, "Updater") || SameProfileName(name, "RollbackUpdate");
    return updater_task ? Preprocess(name, type) : oru::sOk;
  });
}

void UpdaterTask::SetStartRequest(UpdaterStartRequest request) {
  std::lock_guard lock(m_mutex);
  m_start = request;
}

oru::result_t UpdaterTask::Preprocess(const std::string& name, const std::string& type) {
  belvok::ObjectRef* client = nullptr;
  UpdaterStartRequest start;
  {
    std::lock_guard lock(m_mutex);
    client = m_client;
    start = m_start;
  }
  if (client == nullptr) return oru::sOk;
  const std::u16string type_text = Wide(type);
  const std::u16string name_text = Wide(name);
  TaskStartRequest task{0, 0, 0, cStringObj(type_text.c_str()), name_text.c_str()};
  cTaskStartParams params;
  belvok::ObjectRef* requester = nullptr;
  const oru::result_t made = belvok::SystemOperation<belvok::CreateChildOp>(m_root.Object(), belvok::kOpCreateChild)(
      m_root.System(), m_root.Object(), &requester, belvok::kInterfaceStringObject, 0, 0);
  if (oru::Failed(made) || requester == nullptr) return oru::Failed(made) ? made : oru::eUnexpected;
  const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(requester, belvok::kOpSetPointerProperty);
  if (start.kind >= 0) {
    set(belvok::SystemOf(requester), kStartPropertyRequestKind, reinterpret_cast<void*>(start.kind));
  }
  if (start.time >= 0) {
    set(belvok::SystemOf(requester), kStartPropertyRequestTime, reinterpret_cast<void*>(start.time));
  }
  params.object = requester;
  const oru::result_t rc = belvok::ObjectOperation<belvok::TmAskActionOp>(client, belvok::kTmAskAction)(
      client, &task, kPreprocessStartTask, static_cast<cSerializable*>(&params), nullptr, nullptr);
  belvok::SystemOperation<belvok::CloseOp>(requester, belvok::kOpClose)(belvok::SystemOf(requester));
  return rc;
}

void UpdaterTask::Customise(const Run& run) {
  belvok::ObjectRef* client = nullptr;
  oru::objptr_t<oru_host::TmEventSources> sources;
  {
    std::lock_guard lock(m_mutex);
    client = m_client;
    sources = m_sources;
  }
  const auto customise = [&](cSerializable* record) {
    return belvok::ObjectOperation<belvok::TmSettingsChangedOp>(client, belvok::kTmSettingsChanged)(
        client, run.start.name.c_str(), record, 0, kCustomiseKind, 0);
  };
  if (client != nullptr && run.script.settings_record != belvok_updater::UpdaterTaskSettings::eIID) {
    cTaskSettings bare;
    const oru::result_t answer = customise(&bare);
    std::lock_guard lock(m_mutex);
    m_bare_customised = true;
    m_bare.CopyFields(bare);
    m_bare_answer = answer;
  } else if (client != nullptr) {
    belvok_updater::UpdaterTaskSettings settings;
    for (const uint32_t kind : run.script.source_kinds) {
      belvok_updater::UpdateSource source;
      source.kind = kind;
      settings.sources.push_back(source);
    }
    const oru::result_t answer = customise(&settings);
    std::lock_guard lock(m_mutex);
    m_customised = true;
    m_settings.CopyFields(settings);
    m_settings_answer = answer;
  }
  if (sources) {
    updates::UpdaterFacadeProxyFactoryConfig config;
    const oru::anydescrptr_holder_t<> holder(
        &config, oru::SerObjDescriptorImpl<updates::UpdaterFacadeProxyFactoryConfig>::GetDescriptor(), nullptr);
    const oru::result_t answer =
        sources->FireServiceConfigured(updates::kUpdaterFacadeProxyFactoryName, reinterpret_cast<uintptr_t>(&holder));
    std::lock_guard lock(m_mutex);
    m_configured = true;
    m_proxy = config;
    m_proxy_answer = answer;
  }
}

bool UpdaterTask::LastSettings(belvok_updater::UpdaterTaskSettings* out, oru::result_t* answer) const {
  std::lock_guard lock(m_mutex);
  if (!m_customised) return false;
  if (out != nullptr) out->CopyFields(m_settings);
  if (answer != nullptr) *answer = m_settings_answer;
  return true;
}

bool UpdaterTask::LastBareSettings(cTaskSettings* out, oru::result_t* answer) const {
  std::lock_guard lock(m_mutex);
  if (!m_bare_customised) return false;
  if (out != nullptr) out->CopyFields(m_bare);
  if (answer != nullptr) *answer = m_bare_answer;
  return true;
}

bool UpdaterTask::LastProxyConfig(updates::UpdaterFacadeProxyFactoryConfig* out, oru::result_t* answer) const {
  std::lock_guard lock(m_mutex);
  if (!m_configured) return false;
  if (out != nullptr) *out = m_proxy;
  if (answer != nullptr) *answer = m_proxy_answer;
  return true;
}

void UpdaterTask::SetScript(UpdaterRunScript script) {
  std::lock_guard lock(m_mutex);
  m_script = std::move(script);
}

size_t UpdaterTask::Pending() const {
  std::lock_guard lock(m_mutex);
  return m_queued.size();
}

size_t UpdaterTask::RunStarted() {
  std::vector<Run> runs;
  {
    std::lock_guard lock(m_mutex);
    runs.swap(m_queued);
  }
  // Outside the lock: the logics told may start the next run.
  for (const Run& run : runs) Play(run);
  std::lock_guard lock(m_mutex);
  m_played += runs.size();
  return runs.size();
}

void UpdaterTask::PlayOnThread() {
  std::lock_guard lock(m_mutex);
  if (m_player.joinable()) return;
  m_stop_playing = false;
  m_player = std::thread([this] { PlayerLoop(); });
}

void UpdaterTask::StopPlaying() {
  std::thread player;
  {
    std::lock_guard lock(m_mutex);
    m_stop_playing = true;
    player.swap(m_player);
    m_queue_changed.notify_all();
  }
  if (player.joinable()) player.join();
}

size_t UpdaterTask::Played() const {
  std::lock_guard lock(m_mutex);
  return m_played;
}

void UpdaterTask::PlayerLoop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_queue_changed.wait(lock, [this] { return m_stop_playing || !m_queued.empty(); });
    if (m_stop_playing) return;
    const Run run = std::move(m_queued.front());
    m_queued.erase(m_queued.begin());
    lock.unlock();
    try {
      Play(run);
    } catch (...) {
      // A run the host could not play ends nothing else: the next one is played.
      m_root.EmitTrace(300, "updater task: a run could not be played");
    }
    lock.lock();
    ++m_played;
  }
}

void UpdaterTask::Play(const Run& run) {
  ProfileStateChange change = run.start;
  const auto move_to = [&](uint32_t state, uint32_t error_code) {
    change.state = state;
    change.error_code = error_code;
    m_root.Profiles().Update(change.name, [&](TaskProfile& profile) { profile.state = state; });
    RaiseTaskState(m_root, change);
  };
  Customise(run);
  if (run.script.start_failure != 0) {
    move_to(kFailed, static_cast<uint32_t>(run.script.start_failure));
    return;
  }
  move_to(kRunning, 0);
  if (m_runs) m_runs->StartRun();
  std::vector<std::u16string> updated = run.script.components;
  const oru::result_t worked = run.script.work ? run.script.work(&updated) : oru::sOk;
  const bool failed = worked < 0;
  if (m_runs) {
    for (const std::u16string& component : updated) m_runs->ComponentUpdated(component);
    m_runs->FinishRun(!failed && run.script.end_state == kCompleted);
  }
  if (failed) {
    move_to(kFailed, static_cast<uint32_t>(worked));
  } else {
    move_to(run.script.end_state, run.script.error_code);
  }
}

}  // namespace belvok_host
