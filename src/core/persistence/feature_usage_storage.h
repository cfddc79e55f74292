// The feature-usage storage (class id 0x2C18C5D5): per feature name, a list
// of settings (name and value texts) and a list of recorded statistics
// actions whose total size in bytes is tracked, kept in the service
// storage's stores "FeatureUsageSettings" and "FeatureUsageStatistics".
//
// Threading: every operation runs under the object's own lock, so a
// read-modify-write of one feature's record is atomic for its callers.
// Failures of writes throw (oru::CheckResultFailedException,
// oru::SystemException) to the caller; reads report absence as false.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/persistence/bl_service_persistent_storage.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"
#include "core/public/feature_usage_store.h"

namespace bl_storage {

class FeatureUsageStorage final : public oru::LocatorObjectImpl<IFeatureUsageStorage> {
 public:
  // Opens both stores in the locator's service storage; throws as they do.
  explicit FeatureUsageStorage(oru::IServiceLocator* locator);

  void Reserved3() override {}
  bool GetStatisticsFeatures(oru::vector_t<oru::string8_t>* features) override;
  bool GetStatistics(const oru::string8_t& feature, FeatureUsageStatisticsActions* actions) override;
  void RemoveSentStatistics(const oru::string8_t& feature, uint32_t budget, uint32_t* remaining) override;
  void AddStatistics(const oru::string8_t& feature, const oru::string8_t& action, uint32_t* total) override;
  void RemoveFeature(const oru::string8_t& feature) override;
  uint32_t GetStatisticsSize(const oru::string8_t& feature) override;
  bool GetSettings(const oru::string8_t& feature, FeatureUsageStatisticsSettings* settings) override;
  oru::result_t SetSetting(const oru::string8_t& feature, const FeatureUsageSettingsItem& item) override;
  bool RemoveSetting(const oru::string8_t& feature, const oru::string8_t& name) override;

 private:
  BlServicePersistentStorage<FeatureUsageStatisticsSettings> m_settings;
  BlServicePersistentStorage<FeatureUsageStatisticsActions> m_statistics;
  std::mutex m_mutex;
};

}  // namespace bl_storage
