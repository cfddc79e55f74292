#include "oru_host/security/hips_components.h"

#include <array>
#include <utility>

#include "core/public/belvok_object_ops.h"
#include "runtime/result.h"
#include "runtime/serializable.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

constexpr uint32_t kSlots = 80;

// A settings object: its reference first, so the reference's address is the
// object's.
struct SettingsObject {
  belvok::ObjectRef ref;
  oru::objptr_t<HipsComponentHost> host;
};

SettingsObject* FromRef(belvok::ObjectRef* self) { return reinterpret_cast<SettingsObject*>(self); }

uintptr_t Unsupported(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uint32_t>(oru::eNotImplemented);
}

oru::result_t SettingsChanged(belvok::ObjectRef* self, uint32_t a0, uint32_t a1, const char* text, int32_t a3,
                              uint32_t a4, uint32_t a5, uintptr_t* out) {
  if (self == nullptr) return oru::eInvalidArgument;
  if (out != nullptr) *out = 0;
  return FromRef(self)->host->RecordSettingsCall(
      {a0, a1, text == nullptr ? std::string() : std::string(text), a3, a4, a5, out != nullptr});
}

oru::result_t Close(belvok::SystemRef system) {
  SettingsObject* object = FromRef(belvok::ObjectOfSystem(system));
  const oru::objptr_t<HipsComponentHost> host = std::move(object->host);
  delete object;
  host->ObjectClosed();
  return oru::sOk;
}

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

const belvok::Operation* ObjectTable() {
  static const std::array<belvok::Operation, kSlots> table = [] {
    std::array<belvok::Operation, kSlots> slots{};
    slots.fill(AsOperation(&Unsupported));
    slots[hips::kOpHipsSettingsChanged] = AsOperation(&SettingsChanged);
    return slots;
  }();
  return table.data();
}

const belvok::Operation* SystemTable() {
  static const std::array<belvok::Operation, kSlots> table = [] {
    std::array<belvok::Operation, kSlots> slots{};
    slots.fill(AsOperation(&Unsupported));
    slots[belvok::kOpClose] = AsOperation(&Close);
    return slots;
  }();
  return table.data();
}

}  // namespace

oru::objptr_t<HipsSettingsCustomizerHost> HipsSettingsCustomizerHost::Create() {
  return oru::objptr_t<HipsSettingsCustomizerHost>(new HipsSettingsCustomizerHost());
}

oru::result_t HipsSettingsCustomizerHost::CustomizeSettings(cSerializable* settings) {
  std::lock_guard lock(m_mutex);
  m_customized.push_back(settings == nullptr ? 0 : settings->GetSerId());
  m_last = settings;
  return m_result;
}

std::vector<uint32_t> HipsSettingsCustomizerHost::Customized() const {
  std::lock_guard lock(m_mutex);
  return m_customized;
}

cSerializable* HipsSettingsCustomizerHost::LastSettings() const {
  std::lock_guard lock(m_mutex);
  return m_last;
}

void HipsSettingsCustomizerHost::Refuse(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

oru::objptr_t<AppIdProviderHost> AppIdProviderHost::Create() {
  return oru::objptr_t<AppIdProviderHost>(new AppIdProviderHost());
}

oru::result_t AppIdProviderHost::GetAppId(const char16_t* name, uint32_t* id) {
  if (name == nullptr || id == nullptr) return oru::eInvalidArgument;
  const std::u16string key(name);
  std::lock_guard lock(m_mutex);
  m_asked.push_back(key);
  if (const auto failure = m_failures.find(key); failure != m_failures.end()) return failure->second;
  const auto it = m_ids.find(key);
  if (it == m_ids.end()) return oru::eNotFound;
  *id = it->second;
  return oru::sOk;
}

oru::result_t AppIdProviderHost::PrepareAppIds() {
  std::lock_guard lock(m_mutex);
  ++m_prepare_count;
  return m_prepare_result;
}

void AppIdProviderHost::SetAppId(const std::u16string& name, uint32_t id) {
  std::lock_guard lock(m_mutex);
  m_ids[name] = id;
}

void AppIdProviderHost::FailAppId(const std::u16string& name, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == oru::sOk) {
    m_failures.erase(name);
  } else {
    m_failures[name] = result;
  }
}

void AppIdProviderHost::FailPrepare(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_prepare_result = result;
}

std::vector<std::u16string> AppIdProviderHost::AskedNames() const {
  std::lock_guard lock(m_mutex);
  return m_asked;
}

size_t AppIdProviderHost::PrepareCount() const {
  std::lock_guard lock(m_mutex);
  return m_prepare_count;
}

oru::objptr_t<HipsComponentHost> HipsComponentHost::Create() {
  return oru::objptr_t<HipsComponentHost>(new HipsComponentHost());
}

oru::result_t HipsComponentHost::MakeSettingsObject(belvok::ObjectRef** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_refusal != oru::sOk) return m_refusal;
    ++m_open;
  }
  auto* object = new SettingsObject{{ObjectTable(), SystemTable()}, oru::objptr_t<HipsComponentHost>::share(this)};
  *out = &object->ref;
  return oru::sOk;
}

std::vector<HipsComponentHost::SettingsCall> HipsComponentHost::SettingsCalls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

size_t HipsComponentHost::OpenObjects() const {
  std::lock_guard lock(m_mutex);
  return m_open;
}

void HipsComponentHost::RefuseObjects(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_refusal = result;
}

void HipsComponentHost::AnswerSettingsCalls(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_answer = result;
}

oru::result_t HipsComponentHost::RecordSettingsCall(SettingsCall call) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(std::move(call));
  return m_answer;
}

void HipsComponentHost::ObjectClosed() {
  std::lock_guard lock(m_mutex);
  if (m_open != 0) --m_open;
}

oru::result_t RegisterHipsSettingsCustomizer(ServiceLocator& locator,
                                             oru::objptr_t<HipsSettingsCustomizerHost>* out) {
  const auto customizer = HipsSettingsCustomizerHost::Create();
  const oru::result_t rc = locator.Register(IHipsSettingsCustomizer::iid, customizer.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = customizer;
  return rc;
}

oru::result_t RegisterAppIdProvider(ServiceLocator& locator, oru::objptr_t<AppIdProviderHost>* out) {
  const auto provider = AppIdProviderHost::Create();
  const oru::result_t rc = locator.Register(IAppIdProvider::iid, provider.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = provider;
  return rc;
}

oru::result_t RegisterHipsComponent(ServiceLocator& locator, oru::objptr_t<HipsComponentHost>* out) {
  const auto component = HipsComponentHost::Create();
  const oru::result_t rc = locator.Register(IHipsComponent::iid, component.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = component;
  return rc;
}

}  // namespace oru_host
