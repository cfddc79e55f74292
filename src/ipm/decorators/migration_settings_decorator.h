// The tail of the content chain: merges migration settings that arrive as
// several contents into the first of them.
#pragma once

#include "ipm/decorators/content_decorator.h"
#include "runtime/service_locator.h"

namespace ipm {

class MigrationSettingsDecorator final : public IContentDecorator {
 public:
  // Throws when the locator has no tracer.
  explicit MigrationSettingsDecorator(oru::IServiceLocator* locator);

  oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) override;

 private:
  void MergeSettings(IContentArray* array);

  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace ipm
