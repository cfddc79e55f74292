// The host's application-control (HIPS) components that the settings upgrade
// asks for: the settings customizer (0xD6240496), which keeps what it was
// handed, the process monitor's application-id service (0xBBCD45AA), which
// gives the ids of a table set by name, and the HIPS component (0xEF9425BB), whose settings objects the
// older framework makes for (0xBF8C, 0xBF8E) (belvok_host/
// hips_component_objects.h). A settings object records every call of its
// object-table slot 3 with its arguments and answers the component's code;
// its system slot 23 closes it. Both can be made to refuse; `ztr-service`
// offers neither (the product has no application control).
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/belvok_abi.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "settings_upgrade/public/hips_host.h"

namespace oru_host {

class HipsSettingsCustomizerHost final : public oru::UncountedObjectImpl<IHipsSettingsCustomizer> {
 public:
  static oru::objptr_t<HipsSettingsCustomizerHost> Create();

  // Kept (the settings' serialization id, 0 for none), also when refused.
  oru::result_t CustomizeSettings(cSerializable* settings) override;

  std::vector<uint32_t> Customized() const;
  // The structure of the last call (null for none); valid as long as its
  // owner keeps it.
  cSerializable* LastSettings() const;
  // Every later call answers `result` (0: accepted).
  void Refuse(oru::result_t result);

 private:
  HipsSettingsCustomizerHost() = default;
  ~HipsSettingsCustomizerHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_customized;
  cSerializable* m_last = nullptr;
  oru::result_t m_result = oru::sOk;
};

class AppIdProviderHost final : public oru::UncountedObjectImpl<IAppIdProvider> {
 public:
  static oru::objptr_t<AppIdProviderHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // Counted; 0x8000004C for a name the table does not hold.
  oru::result_t GetAppId(const char16_t* name, uint32_t* id) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  // Counted.
  oru::result_t PrepareAppIds() override;

  void SetAppId(const std::u16string& name, uint32_t id);
  // GetAppId answers `result` for that name (0: the table again).
  void FailAppId(const std::u16string& name, oru::result_t result);
  // PrepareAppIds answers `result`.
  void FailPrepare(oru::result_t result);
  std::vector<std::u16string> AskedNames() const;
  size_t PrepareCount() const;

 private:
  AppIdProviderHost() = default;
  ~AppIdProviderHost() override = default;

  mutable std::mutex m_mutex;
  std::map<std::u16string, uint32_t> m_ids;
  std::map<std::u16string, oru::result_t> m_failures;
  std::vector<std::u16string> m_asked;
  oru::result_t m_prepare_result = oru::sOk;
  size_t m_prepare_count = 0;
};

class HipsComponentHost final : public oru::UncountedObjectImpl<IHipsComponent> {
 public:
  // One call of a settings object's slot 3.
  struct SettingsCall {
    uint32_t a0;
    uint32_t a1;
    std::string text;
    int32_t a3;
    uint32_t a4;
    uint32_t a5;
    bool out_given;
  };

  static oru::objptr_t<HipsComponentHost> Create();

  // A new settings object (closed by its system slot 23), or the refusal.
  oru::result_t MakeSettingsObject(belvok::ObjectRef** out);

  std::vector<SettingsCall> SettingsCalls() const;
  size_t OpenObjects() const;
  // Later objects are refused with `result` (0: made again).
  void RefuseObjects(oru::result_t result);
  // Slot 3 of the objects answers `result` (an older-framework code).
  void AnswerSettingsCalls(oru::result_t result);

  // For the objects.
  oru::result_t RecordSettingsCall(SettingsCall call);
  void ObjectClosed();

 private:
  HipsComponentHost() = default;
  ~HipsComponentHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<SettingsCall> m_calls;
  size_t m_open = 0;
  oru::result_t m_refusal = oru::sOk;
  oru::result_t m_answer = oru::sOk;
};

// Registers the customizer under 0xD6240496.
oru::result_t RegisterHipsSettingsCustomizer(ServiceLocator& locator,
                                             oru::objptr_t<HipsSettingsCustomizerHost>* out = nullptr);
// Registers the service under 0xBBCD45AA.
oru::result_t RegisterAppIdProvider(ServiceLocator& locator, oru::objptr_t<AppIdProviderHost>* out = nullptr);
// Registers the component under 0xEF9425BB.
oru::result_t RegisterHipsComponent(ServiceLocator& locator, oru::objptr_t<HipsComponentHost>* out = nullptr);

}  // namespace oru_host
