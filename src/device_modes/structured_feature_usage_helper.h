// StructuredFeatureUsageHelper: how a logic reports what happened to one of
// its features as feature-usage statistics. The control is made once, when
// first needed; without the statistics component every call does nothing.
//
// Threading: any thread. Only the making of the control is locked (double
// checked, published once); calls on the control hold a reference to it and
// no lock. Owners keep the helper in a shared pointer that their jobs copy.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "statistics/public/feature_usage.h"

namespace device_modes {

inline constexpr const char* kStructuredFeatureUsageHelperSource = "structured_feature_usage_helper";

class StructuredFeatureUsageHelper {
 public:
  using Control = statistics::feature_usage::IStructuredFeatureUsageControl;

  StructuredFeatureUsageHelper(oru::IServiceLocator* locator, oru::ITracer* tracer, std::u16string feature);
  ~StructuredFeatureUsageHelper();
  StructuredFeatureUsageHelper(const StructuredFeatureUsageHelper&) = delete;
  StructuredFeatureUsageHelper& operator=(const StructuredFeatureUsageHelper&) = delete;

  // Whether there is a control. Throws the making's failure; the next call
  // tries again.
  bool IsAvailable();
  // True when the control took the action.
  bool SendSettingsStatistic(const oru::string16_t& source, const oru::string16_t& action,
                             const oru::anydescrptr_holder_t<>& details);
  void FinishStatistics();

 private:
  struct Cell {
    oru::objptr_t<Control> control;
  };

  // The control (a new reference), or null; makes the cell first.
  oru::objptr_t<Control> TakeControl();
  const Cell* MakeCell();

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::function<Control*()> m_factory;
  std::atomic<Cell*> m_cell{nullptr};
  std::mutex m_making;
};

}  // namespace device_modes
