// The settings manager (0x6D2743C3) of the host for tests: imports and
// exports of settings files and the two further operations are recorded
// with their arguments and answered as set (0 by default); nothing is read
// or written. The product's own is registry_settings_manager.h.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "security/public/settings_control.h"

namespace oru_host {

class SettingsManagerHost final : public oru::UncountedObjectImpl<halcor_common::ISettingsManager> {
 public:
  struct Call {
    uint32_t slot;
    std::u16string path;  // slots 3 and 5
    uintptr_t a = 0;      // slots 6 and 7
    uintptr_t b = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };

  static oru::objptr_t<SettingsManagerHost> Create();

  oru::result_t ImportSettings(const oru::string16_t& path) override;
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t ExportSettings(const oru::string16_t& path) override;
  oru::result_t SettingsOperation6(uintptr_t a, uintptr_t b) override;
  oru::result_t SettingsOperation7(uintptr_t a, uintptr_t b) override;

  // What `slot` (3, 5, 6 or 7) answers from now on.
  void SetAnswer(uint32_t slot, oru::result_t answer);
  std::vector<Call> Calls() const;

 private:
  SettingsManagerHost() = default;
  ~SettingsManagerHost() override = default;

  oru::result_t Record(Call call);

  mutable std::mutex m_mutex;
  oru::result_t m_answers[8] = {};
  std::vector<Call> m_calls;
};

}  // namespace oru_host
