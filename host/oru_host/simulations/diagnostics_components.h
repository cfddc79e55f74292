// The host components the diagnostics logics reach by interface id: the HIPS
// component's offline control (0x8B6B23EA), the debug settings (0x8B83EFC2)
// and the trace channels (0x84B9F702). Each keeps what it was told and can be
// made to refuse; a host may leave any of them out. What a real host would do
// with the values (Application Verifier settings, HIPS state) is not modelled.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/public/debug_settings.h"
#include "diagnostics/public/hips_control.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/trace_channels.h"

namespace oru_host {

class HipsControlHost final : public oru::UncountedObjectImpl<IHipsServiceStateController> {
 public:
  static oru::objptr_t<HipsControlHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // Kept, also when refused.
  oru::result_t SetGamingMode(bool inactive) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  // Kept, also when refused.
  oru::result_t SetOfflineControl(bool enabled) override;

  std::vector<bool> OfflineControls() const;
  std::vector<bool> GamingModes() const;
  // Every later call answers `result` (0: accepted).
  void Refuse(oru::result_t result);

 private:
  HipsControlHost() = default;
  ~HipsControlHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<bool> m_values;
  std::vector<bool> m_gaming;
  oru::result_t m_result = oru::sOk;
};

class DebugSettingsHost final : public oru::UncountedObjectImpl<IDebugSettings> {
 public:
  static oru::objptr_t<DebugSettingsHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  // Both kept, also when refused.
  oru::result_t SetAppVerifierParameters(uint32_t until_period, uint32_t probability) override;
  oru::result_t SetBasesState(uint32_t state) override;

  std::vector<std::pair<uint32_t, uint32_t>> AppVerifierParameters() const;
  std::vector<uint32_t> BasesStates() const;
  // Every later call answers `result` (0: accepted).
  void Refuse(oru::result_t result);

 private:
  DebugSettingsHost() = default;
  ~DebugSettingsHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<std::pair<uint32_t, uint32_t>> m_app_verifier;
  std::vector<uint32_t> m_bases_states;
  oru::result_t m_result = oru::sOk;
};

// Channels are off, with value 0, until set.
class TraceChannelsHost final : public oru::UncountedObjectImpl<ITraceChannels> {
 public:
  static oru::objptr_t<TraceChannelsHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  // 0x80000046 for a null out; a refusal leaves both outs untouched.
  oru::result_t GetChannelState(uint32_t channel, uint32_t* value, bool* enabled) override;

  void SetChannel(uint32_t channel, bool enabled, uint32_t value = 0);
  // Every later query of `channel` answers `result` (0: answers again).
  void RefuseChannel(uint32_t channel, oru::result_t result);
  // The channels asked, in order.
  std::vector<uint32_t> Asked() const;

 private:
  TraceChannelsHost() = default;
  ~TraceChannelsHost() override = default;

  struct Channel {
    bool enabled = false;
    uint32_t value = 0;
    oru::result_t result = oru::sOk;
  };
  mutable std::mutex m_mutex;
  std::map<uint32_t, Channel> m_channels;
  std::vector<uint32_t> m_asked;
};

struct DiagnosticsComponentsOptions {
  bool hips = true;
  bool debug_settings = true;
  bool trace_channels = true;
};

// What RegisterDiagnosticsComponents made (null where left out).
struct DiagnosticsComponents {
  oru::objptr_t<HipsControlHost> hips;
  oru::objptr_t<DebugSettingsHost> debug_settings;
  oru::objptr_t<TraceChannelsHost> trace_channels;
};

// 0, or the first registration's failure. `out` (when given) receives the
// components.
oru::result_t RegisterDiagnosticsComponents(ServiceLocator& locator,
                                            const DiagnosticsComponentsOptions& options = DiagnosticsComponentsOptions(),
                                            DiagnosticsComponents* out = nullptr);

}  // namespace oru_host
