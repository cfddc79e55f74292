/*
 * Records what the diagnostics code tells its host and answers with results chosen beforehand. The
 * calls that set something append their arguments to a history and return the object's one stored
 * result, so a refused call still shows in the history. Trace channels work the other way round:
 * queries are answered from a map filled in advance. Each object has one mutex over its history
 * and its answers, and the readers return copies taken under it. The registration function creates
 * the wanted objects and puts each under its interface id.
 */
#include "oru_host/simulations/diagnostics_components.h"

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<HipsControlHost> HipsControlHost::Create() {
  return oru::objptr_t<HipsControlHost>(new HipsControlHost());
}

oru::result_t HipsControlHost::SetOfflineControl(bool enabled) {
  std::lock_guard lock(m_mutex);
  m_values.push_back(enabled);
  return m_result;
}

std::vector<bool> HipsControlHost::OfflineControls() const {
  std::lock_guard lock(m_mutex);
  return m_values;
}

oru::result_t HipsControlHost::SetGamingMode(bool inactive) {
  std::lock_guard lock(m_mutex);
  m_gaming.push_back(inactive);
  return m_result;
}

std::vector<bool> HipsControlHost::GamingModes() const {
  std::lock_guard lock(m_mutex);
  return m_gaming;
}

// One stored result serves both SetOfflineControl and SetGamingMode, so they cannot be refused
// separately. The Reserved methods do not consult it.
void HipsControlHost::Refuse(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

oru::objptr_t<DebugSettingsHost> DebugSettingsHost::Create() {
  return oru::objptr_t<DebugSettingsHost>(new DebugSettingsHost());
}

oru::result_t DebugSettingsHost::SetAppVerifierParameters(uint32_t until_period, uint32_t probability) {
  std::lock_guard lock(m_mutex);
  m_app_verifier.emplace_back(until_period, probability);
  return m_result;
}

oru::result_t DebugSettingsHost::SetBasesState(uint32_t state) {
  std::lock_guard lock(m_mutex);
  m_bases_states.push_back(state);
  return m_result;
}

std::vector<std::pair<uint32_t, uint32_t>> DebugSettingsHost::AppVerifierParameters() const {
  std::lock_guard lock(m_mutex);
  return m_app_verifier;
}

std::vector<uint32_t> DebugSettingsHost::BasesStates() const {
  std::lock_guard lock(m_mutex);
  return m_bases_states;
}

void DebugSettingsHost::Refuse(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

oru::objptr_t<TraceChannelsHost> TraceChannelsHost::Create() {
  return oru::objptr_t<TraceChannelsHost>(new TraceChannelsHost());
}

oru::result_t TraceChannelsHost::GetChannelState(uint32_t channel, uint32_t* value, bool* enabled) {
  std::lock_guard lock(m_mutex);
  // Recorded before the argument check, so a query with a null out also appears in Asked().
  m_asked.push_back(channel);
  if (value == nullptr || enabled == nullptr) return oru::eInvalidArgument;
  // operator[] creates the entry for a channel not seen before, which is how an unset channel
  // comes to answer off, value 0 and success.
  const Channel& state = m_channels[channel];
  if (oru::Failed(state.result)) return state.result;
  *value = state.value;
  *enabled = state.enabled;
  return oru::sOk;
}

void TraceChannelsHost::SetChannel(uint32_t channel, bool enabled, uint32_t value) {
  std::lock_guard lock(m_mutex);
  // The entry's result is left alone, so a refused channel goes on refusing. After SetChannel(7,
  // true, 3) on such a channel, the 3 shows only once RefuseChannel(7, 0) has been called.
  Channel& state = m_channels[channel];
  state.enabled = enabled;
  state.value = value;
}

void TraceChannelsHost::RefuseChannel(uint32_t channel, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_channels[channel].result = result;
}

std::vector<uint32_t> TraceChannelsHost::Asked() const {
  std::lock_guard lock(m_mutex);
  return m_asked;
}

oru::result_t RegisterDiagnosticsComponents(ServiceLocator& locator, const DiagnosticsComponentsOptions& options,
                                            DiagnosticsComponents* out) {
  DiagnosticsComponents made;
  if (options.hips) {
    made.hips = HipsControlHost::Create();
    const oru::result_t rc =
        locator.Register(IHipsServiceStateController::iid, static_cast<IHipsServiceStateController*>(made.hips.get()));
    // A failure here or below returns at once: `out` stays untouched and registrations already
    // made are not taken back.
    if (oru::Failed(rc)) return rc;
  }
  if (options.debug_settings) {
    made.debug_settings = DebugSettingsHost::Create();
    const oru::result_t rc =
        locator.Register(IDebugSettings::iid, static_cast<IDebugSettings*>(made.debug_settings.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (options.trace_channels) {
    made.trace_channels = TraceChannelsHost::Create();
    const oru::result_t rc =
        locator.Register(ITraceChannels::iid, static_cast<ITraceChannels*>(made.trace_channels.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
