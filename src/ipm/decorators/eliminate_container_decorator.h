// The second link of the content chain: replaces the host's container
// contents by their items, as contents of the requested item type.
#pragma once

#include "ipm/content.h"
#include "ipm/decorators/content_decorator.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/service_locator.h"

namespace ipm {

class EliminateContainerDecorator final : public IContentDecorator {
 public:
  // Throws oru::CheckResultFailedException without a meta-information
  // provider or an allocator in the locator.
  explicit EliminateContainerDecorator(oru::IServiceLocator* locator);

  oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) override;

 private:
  void ExtractItems(oru::types::serid_t requested, const oru::anydescrptr_holder_t<>& container,
                    IContent* containerContent, ContentVector& list);

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IMetaInfoProvider> m_provider;
  oru::objptr_t<oru::IAllocator> m_allocator;
};

}  // namespace ipm
