#include "core/persistence/feature_usage_storage.h"

#include <utility>

#include "runtime/result.h"

namespace bl_storage {

constinit const oru::SerFieldDescriptor kFeatureUsageSettingsItemFields[] = {
    oru::SerField(oru::ser_type::kString8, "Name", 0, ORU_SER_OFFSET_SIZE(FeatureUsageSettingsItem, Name)),
    oru::SerField(oru::ser_type::kString8, "Value", 0, ORU_SER_OFFSET_SIZE(FeatureUsageSettingsItem, Value)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(FeatureUsageSettingsItem, "FeatureUsageSettingsItem", kFeatureUsageSettingsItemFields);

constinit const oru::SerFieldDescriptor kFeatureUsageStatisticsSettingsFields[] = {
    oru::SerField(oru::ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatisticsSettings, name)),
    oru::SerVectorField(FeatureUsageSettingsItem_SerObjTraits::eIID, "settings", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(FeatureUsageStatisticsSettings, settings),
                        &oru::SerVectorHelperImpl<oru::vector_t<FeatureUsageSettingsItem>>::kHelper),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(FeatureUsageStatisticsSettings, "FeatureUsageStatisticsSettings",
                       kFeatureUsageStatisticsSettingsFields);

constinit const oru::SerFieldDescriptor kFeatureUsageStatisticsActionsFields[] = {
    oru::SerField(oru::ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatisticsActions, name)),
    oru::SerVectorField(oru::ser_type::kString8, "actions", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(FeatureUsageStatisticsActions, actions),
                        &oru::SerVectorHelperImpl<oru::vector_t<oru::string8_t>>::kHelper),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(FeatureUsageStatisticsActions, "FeatureUsageStatisticsActions",
                       kFeatureUsageStatisticsActionsFields);

namespace {

// Sizes add up in 64 bits so that no sum wraps; the answer saturates.
uint64_t TotalSize(const FeatureUsageStatisticsActions& record) {
  uint64_t total = 0;
  for (const oru::string8_t& action : record.actions) total += action.size();
  return total;
}

uint32_t Saturated(uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

}  // namespace

FeatureUsageStorage::FeatureUsageStorage(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_settings(locator, tracer(), kFeatureUsageSettingsStore),
      m_statistics(locator, tracer(), kFeatureUsageStatisticsStore) {}

bool FeatureUsageStorage::GetStatisticsFeatures(oru::vector_t<oru::string8_t>* features) {
  std::lock_guard lock(m_mutex);
  return m_statistics.ListKeys(features);
}

bool FeatureUsageStorage::GetStatistics(const oru::string8_t& feature, FeatureUsageStatisticsActions* actions) {
  std::lock_guard lock(m_mutex);
  return m_statistics.Read(feature, *actions);
}

void FeatureUsageStorage::RemoveSentStatistics(const oru::string8_t& feature, uint32_t budget, uint32_t* remaining) {
  std::lock_guard lock(m_mutex);
  FeatureUsageStatisticsActions record;
  if (!m_statistics.Read(feature, record)) return;
  uint64_t sent = 0;
  uint32_t count = 0;
  for (const oru::string8_t& action : record.actions) {
    if (sent + action.size() > budget) break;
    sent += action.size();
    ++count;
  }
  record.actions.erase(record.actions.begin(), record.actions.begin() + count);
  m_statistics.Write(feature, record);
  *remaining = Saturated(TotalSize(record));
}

void FeatureUsageStorage::AddStatistics(const oru::string8_t& feature, const oru::string8_t& action,
                                        uint32_t* total) {
  std::lock_guard lock(m_mutex);
  FeatureUsageStatisticsActions record;
  if (!m_statistics.Read(feature, record)) record.name = feature;
  record.actions.push_back(action);
  m_statistics.Write(feature, record);
  *total = Saturated(TotalSize(record));
}

void FeatureUsageStorage::RemoveFeature(const oru::string8_t& feature) {
  std::lock_guard lock(m_mutex);
  m_settings.Remove(feature);
  m_statistics.Remove(feature);
}

uint32_t FeatureUsageStorage::GetStatisticsSize(const oru::string8_t& feature) {
  std::lock_guard lock(m_mutex);
  FeatureUsageStatisticsActions record;
  if (!m_statistics.Read(feature, record)) return 0;
  return Saturated(TotalSize(record));
}

bool FeatureUsageStorage::GetSettings(const oru::string8_t& feature, FeatureUsageStatisticsSettings* settings) {
  std::lock_guard lock(m_mutex);
  return m_settings.Read(feature, *settings);
}

oru::result_t FeatureUsageStorage::SetSetting(const oru::string8_t& feature, const FeatureUsageSettingsItem& item) {
  std::lock_guard lock(m_mutex);
  FeatureUsageStatisticsSettings record;
  if (!m_settings.Read(feature, record)) record.name = feature;
  bool replaced = false;
  for (FeatureUsageSettingsItem& existing : record.settings) {
    if (existing.Name == item.Name) {
      existing.Value = item.Value;
      replaced = true;
      break;
    }
  }
  if (!replaced) record.settings.push_back(item);
  m_settings.Write(feature, record);
  return oru::sOk;
}

bool FeatureUsageStorage::RemoveSetting(const oru::string8_t& feature, const oru::string8_t& name) {
  std::lock_guard lock(m_mutex);
  FeatureUsageStatisticsSettings record;
  if (!m_settings.Read(feature, record)) return false;
  const uint32_t before = record.settings.size();
  for (uint32_t i = record.settings.size(); i-- > 0;) {
    if (record.settings.begin()[i].Name == name) record.settings.erase(record.settings.begin() + i);
  }
  if (record.settings.size() == before) return false;
  m_settings.Write(feature, record);
  return true;
}

}  // namespace bl_storage
