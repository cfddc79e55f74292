#include "oru_host/storage/compatibility_settings.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {
namespace {

using rcn_settings_compatibility::SwitchSettings_SerObjTraits;
using rcn_settings_compatibility::TwoFlagSettings_SerObjTraits;

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

}  // namespace

// The two structures of the contract, published here.
[[maybe_unused]] const oru::SerDescriptorPublication kSwitchSettingsPublication(&SwitchSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kTwoFlagSettingsPublication(
    &TwoFlagSettings_SerObjTraits::descriptor);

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
