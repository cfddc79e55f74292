#include "oru_host/compatibility_settings.h"

#include <utility>

#include "runtime/result.h"

namespace rcn_settings_compatibility {

constinit const oru::SerFieldDescriptor kBoolPolicyValueFields[] = {
    oru::SerField(oru::ser_type::kBool, "MVBVSS_Val", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_Val)),
    oru::SerField(oru::ser_type::kBool, "MVBVSS_Mnd", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_Mnd)),
    oru::SerField(oru::ser_type::kBool, "MVBVSS_ValLck", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_ValLck)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BoolPolicyValue, "PolicyValue<bool>", kBoolPolicyValueFields);

}  // namespace rcn_settings_compatibility

namespace oru_host {
namespace {

using rcn_settings_compatibility::SwitchSettings_SerObjTraits;
using rcn_settings_compatibility::TwoFlagSettings_SerObjTraits;

using oru::SerField;
using oru::SerTypedField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

constexpr uint32_t kSearched = ser_flags::kTypeRecord | ser_flags::kStructByValue;
constexpr uint32_t kWrapped = ser_flags::kTypeRecord | ser_flags::kStruct;
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

constinit const oru::SerFieldDescriptor kEnabledPartType = oru::SerStructTypeRecord<EnabledPart>(kSearched);
constinit const oru::SerFieldDescriptor kNestedEnabledType = oru::SerStructTypeRecord<NestedEnabledSettings>(kSearched);
constinit const oru::SerFieldDescriptor kBoolPolicyValueType = oru::SerStructTypeRecord<BoolPolicyValue>(kWrapped);
constinit const oru::SerFieldDescriptor kHolderPolicyValueType =
    oru::SerStructTypeRecord<rcn_settings_compatibility::HolderPolicyValue>(kWrapped);

}  // namespace

// The two structures of the contract, published here.
[[maybe_unused]] const oru::SerDescriptorPublication kSwitchSettingsPublication(&SwitchSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kTwoFlagSettingsPublication(
    &TwoFlagSettings_SerObjTraits::descriptor);

constinit const oru::SerFieldDescriptor kPlainEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(PlainEnabledSettings, level)),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(PlainEnabledSettings, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(PlainEnabledSettings, "PlainEnabledSettings", kPlainEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kEnabledPartFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(EnabledPart, level)),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(EnabledPart, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(EnabledPart, "EnabledPart", kEnabledPartFields);

constinit const oru::SerFieldDescriptor kNestedEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(NestedEnabledSettings, level)),
    SerTypedField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(NestedEnabledSettings, part),
                  &kEnabledPartType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NestedEnabledSettings, "NestedEnabledSettings", kNestedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kOuterEnabledSettingsFields[] = {
    SerTypedField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(OuterEnabledSettings, part),
                  &kEnabledPartType),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(OuterEnabledSettings, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(OuterEnabledSettings, "OuterEnabledSettings", kOuterEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kDeepEnabledSettingsFields[] = {
    SerTypedField(NestedEnabledSettings_SerObjTraits::eIID, "inner", kSearched,
                  ORU_SER_OFFSET_SIZE(DeepEnabledSettings, inner), &kNestedEnabledType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DeepEnabledSettings, "DeepEnabledSettings", kDeepEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kDerivedEnabledSettingsFields[] = {
    SerTypedField(EnabledPart_SerObjTraits::eIID, nullptr, ser_flags::kBaseRecord,
                  ORU_SER_OFFSET_SIZE(DerivedEnabledSettings, base), &kEnabledPartType),
    SerField(ser_type::kUInt32, "extra", 0, ORU_SER_OFFSET_SIZE(DerivedEnabledSettings, extra)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DerivedEnabledSettings, "DerivedEnabledSettings", kDerivedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kWrappedEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(WrappedEnabledSettings, level)),
    SerTypedField(rcn_settings_compatibility::BoolPolicyValue_SerObjTraits::eIID, "enabled", kWrapped,
                  ORU_SER_OFFSET_SIZE(WrappedEnabledSettings, enabled), &kBoolPolicyValueType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(WrappedEnabledSettings, "WrappedEnabledSettings", kWrappedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kNumberEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "enabled", 0, ORU_SER_OFFSET_SIZE(NumberEnabledSettings, enabled)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NumberEnabledSettings, "NumberEnabledSettings", kNumberEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kHolderWrappedSettingsFields[] = {
    SerTypedField(rcn_settings_compatibility::HolderPolicyValue_SerObjTraits::eIID, "enabled", kWrapped,
                  ORU_SER_OFFSET_SIZE(HolderWrappedSettings, enabled), &kHolderPolicyValueType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(HolderWrappedSettings, "HolderWrappedSettings", kHolderWrappedSettingsFields);

constinit const oru::SerFieldDescriptor kNoEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(NoEnabledSettings, level)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NoEnabledSettings, "NoEnabledSettings", kNoEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kBrokenPartSettingsFields[] = {
    SerField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(BrokenPartSettings, part)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BrokenPartSettings, "BrokenPartSettings", kBrokenPartSettingsFields);

// --- the provider ---

oru::objptr_t<CompatibilitySettingsProvider> CompatibilitySettingsProvider::Create() {
  return oru::objptr_t<CompatibilitySettingsProvider>(new CompatibilitySettingsProvider());
}

CompatibilitySettingsProvider::CompatibilitySettingsProvider() : m_allocator(MallocAllocator::Create()) {}

oru::result_t CompatibilitySettingsProvider::GetProfileMap(
    oru::types::vector_t<rcn_settings_compatibility::ProfileMapEntry>* map, uint32_t argument) {
  std::lock_guard lock(m_mutex);
  m_arguments.push_back(argument);
  if (map == nullptr) return oru::eInvalidArgument;
  if (m_map_failure != 0) return m_map_failure;
  try {
    map->clear();
    for (const auto& entry : m_map) map->push_back(entry);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t CompatibilitySettingsProvider::GetSettings(oru::types::serid_t serid,
                                                         oru::anydescrptr_holder_t<>* settings, uint32_t argument) {
  std::lock_guard lock(m_mutex);
  m_arguments.push_back(argument);
  m_requests.push_back(serid);
  if (settings == nullptr) return oru::eInvalidArgument;
  if (m_settings_failure != 0) return m_settings_failure;
  const auto found = m_current.find(serid);
  if (found == m_current.end()) return kNotFound;
  try {
    settings->assign(found->second, m_allocator.get());
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

void CompatibilitySettingsProvider::AddEntry(oru::types::serid_t serid, const std::string& name,
                                             const std::vector<std::string>& profiles) {
  rcn_settings_compatibility::ProfileMapEntry entry;
  entry.serid = serid;
  entry.name = oru::string8_t(name.c_str());
  for (const std::string& profile : profiles) entry.items.push_back({oru::string8_t(profile.c_str())});
  std::lock_guard lock(m_mutex);
  m_map.push_back(std::move(entry));
}

void CompatibilitySettingsProvider::SetCurrentHolder(oru::types::serid_t serid, oru::anydescrptr_holder_t<> holder) {
  std::lock_guard lock(m_mutex);
  m_current[serid] = std::move(holder);
}

void CompatibilitySettingsProvider::FailProfileMap(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_map_failure = result;
}

void CompatibilitySettingsProvider::FailSettings(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_settings_failure = result;
}

std::vector<oru::types::serid_t> CompatibilitySettingsProvider::SettingsRequests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<uint32_t> CompatibilitySettingsProvider::Arguments() const {
  std::lock_guard lock(m_mutex);
  return m_arguments;
}

}  // namespace oru_host
