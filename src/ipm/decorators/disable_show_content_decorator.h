// The head of the content chain: withholds contents marked as disabled for
// show.
#pragma once

#include "ipm/decorators/content_decorator.h"
#include "runtime/service_locator.h"

namespace ipm {

class DisableShowContentDecorator final : public IContentDecorator {
 public:
  // Throws when the locator has no tracer.
  explicit DisableShowContentDecorator(oru::IServiceLocator* locator);

  // 0x8000004C for a marked content, else 0 (a failure of the rest of the
  // chain included).
  oru::result_t Decorate(oru::types::serid_t serid, IContent* content) override;
  oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) override;

 private:
  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace ipm
