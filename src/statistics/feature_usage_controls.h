// The controls that IFeatureUsageStatistics hands out, each bound to one
// feature: the feature's SimpleControl stores event texts and triggers
// sending through the engine; the three public kinds make an event from a
// key and a value, from a group, an action and data, or from a free source,
// action and data. Every public kind asks the statistics permission checker
// before it stores anything.
#pragma once

#include <cstdint>
#include <memory>

#include "agreements/public/permission_checker.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "statistics/feature_usage_engine.h"
#include "statistics/public/feature_usage.h"

namespace statistics::feature_usage {

inline constexpr const char* kFeatureUsageControlSource = "feature_usage_control";
inline constexpr uint32_t kUiStatisticsChunkLimit = 32768;

// The event's JSON text: a source/action record of now with a copy of data.
oru::string8_t BuildFeatureUsageEventJson(const oru::CompositeServiceStrategyHelper& services,
                                          const oru::string8_t& source, const oru::string8_t& action,
                                          const oru::anydescrptr_holder_t<>& data);

class SimpleControl final : public oru::LocatorObjectImpl<IFeatureUsageSimpleControl> {
 public:
  // Controls are handed out and may outlive the logic that owns the engine:
  // once it went, they answer 0x80000063 (not ready).
  SimpleControl(oru::IServiceLocator* locator, oru::string8_t feature, std::weak_ptr<FeatureUsageSender> engine);

  oru::result_t Add(const oru::string8_t& text) override;
  oru::result_t Finish(uint32_t limit) override;
  oru::result_t Finish() override;

  const oru::string8_t& feature() const noexcept { return m_feature; }

 private:
  const oru::string8_t m_feature;
  const std::weak_ptr<FeatureUsageSender> m_engine;
};

// The permission checker of the public kinds; throws without one.
oru::objptr_t<licensing::agreements::IPermissionChecker> RequirePermissionChecker(oru::IServiceLocator* locator);

class FeatureUsageControl final : public oru::LocatorObjectImpl<IFeatureUsageControl> {
 public:
  FeatureUsageControl(oru::IServiceLocator* locator, SimpleControl* control);

  oru::result_t AddEvent(const oru::string16_t& key, const oru::string16_t& value) override;
  oru::result_t Finish() override;

 private:
  oru::objptr_t<SimpleControl> m_control;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_checker;
};

class UiStatisticsControl final : public oru::LocatorObjectImpl<IUiStatisticsControl> {
 public:
  UiStatisticsControl(oru::IServiceLocator* locator, SimpleControl* control);

  oru::result_t AddEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                         const protection_statistics::feature_usage::event_action::Enum& action,
                         const oru::anydescrptr_holder_t<>& data) override;
  oru::result_t FormatEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                            const protection_statistics::feature_usage::event_action::Enum& action,
                            const oru::anydescrptr_holder_t<>& data, oru::string8_t* text) override;

 private:
  oru::objptr_t<SimpleControl> m_control;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_checker;
  const uint32_t m_limit = kUiStatisticsChunkLimit;
};

class StructuredFeatureUsageControl final : public oru::LocatorObjectImpl<IStructuredFeatureUsageControl> {
 public:
  StructuredFeatureUsageControl(oru::IServiceLocator* locator, SimpleControl* control);

  oru::result_t AddData(const oru::string16_t& source, const oru::string16_t& action,
                        const oru::anydescrptr_holder_t<>& data) override;
  oru::result_t Finish() override;

 private:
  oru::objptr_t<SimpleControl> m_control;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_checker;
};

}  // namespace statistics::feature_usage
