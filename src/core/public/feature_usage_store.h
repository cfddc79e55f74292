// The feature-usage store (IFeatureUsageStorage 0x8F0D2A22, class id
// 0x2C18C5D5): per feature name, a list of settings (name and value texts)
// and a list of recorded statistics actions whose total size in bytes is
// tracked. Every operation runs under the store's own lock; failures of
// writes throw to the caller, reads report absence as false.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace bl_storage {

struct FeatureUsageSettingsItem {
  oru::string8_t Name;
  oru::string8_t Value;
};
ORU_SER_OBJECT(FeatureUsageSettingsItem, oru::serids::kFeatureUsageSettingsItem);

struct FeatureUsageStatisticsSettings {
  oru::string8_t name;  // the feature
  oru::vector_t<FeatureUsageSettingsItem> settings;
};
ORU_SER_OBJECT(FeatureUsageStatisticsSettings, oru::serids::kFeatureUsageStatisticsSettings);

struct FeatureUsageStatisticsActions {
  oru::string8_t name;  // the feature
  oru::vector_t<oru::string8_t> actions;
};
ORU_SER_OBJECT(FeatureUsageStatisticsActions, oru::serids::kFeatureUsageStatisticsActions);

inline constexpr oru::clsid_t kFeatureUsageStorageClassId = 0x2C18C5D5;
inline constexpr const char* kFeatureUsageSettingsStore = "FeatureUsageSettings";
inline constexpr const char* kFeatureUsageStatisticsStore = "FeatureUsageStatistics";

}  // namespace bl_storage

struct IFeatureUsageStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x8F0D2A22;

  // The deleting destructor's slot in the shared layout; objects go by
  // Release, so it does nothing.
  virtual void Reserved3() = 0;  // slot 3
  // The features with statistics.
  virtual bool GetStatisticsFeatures(oru::vector_t<oru::string8_t>* features) = 0;  // slot 4
  virtual bool GetStatistics(const oru::string8_t& feature,
                             bl_storage::FeatureUsageStatisticsActions* actions) = 0;  // slot 5
  // Erases the leading actions whose sizes together stay within `budget`
  // and gives the size of those left; a missing feature changes nothing.
  virtual void RemoveSentStatistics(const oru::string8_t& feature, uint32_t budget, uint32_t* remaining) = 0;  // 6
  // Appends the action and gives the size of all of the feature's actions.
  virtual void AddStatistics(const oru::string8_t& feature, const oru::string8_t& action, uint32_t* total) = 0;  // 7
  virtual void RemoveFeature(const oru::string8_t& feature) = 0;                                // slot 8
  virtual uint32_t GetStatisticsSize(const oru::string8_t& feature) = 0;                        // slot 9
  virtual bool GetSettings(const oru::string8_t& feature,
                           bl_storage::FeatureUsageStatisticsSettings* settings) = 0;  // slot 10
  // Replaces the value of the item of that name, or appends the item; 0.
  virtual oru::result_t SetSetting(const oru::string8_t& feature,
                                   const bl_storage::FeatureUsageSettingsItem& item) = 0;  // slot 11
  // True when an item of that name was there (and is gone).
  virtual bool RemoveSetting(const oru::string8_t& feature, const oru::string8_t& name) = 0;  // slot 12

 protected:
  ~IFeatureUsageStorage() = default;
};

