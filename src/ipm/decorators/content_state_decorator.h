// The fourth link of the content chain: copies the read state the host
// keeps for a content into the structure's "isRead" flag.
#pragma once

#include <mutex>

#include "ipm/decorators/content_decorator.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/service_locator.h"

namespace ipm {

class ContentStateDecorator final : public IContentDecorator {
 public:
  // Throws oru::CheckResultFailedException without a meta-information
  // provider in the locator.
  explicit ContentStateDecorator(oru::IServiceLocator* locator);

  oru::result_t Decorate(oru::types::serid_t serid, IContent* content) override;
  oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) override;

 private:
  void Apply(IContent* content);
  // Sets the first "isRead" of the structure and of every structure reached
  // before it; a negative result when a descriptor or element was not had.
  oru::result_t SetIsRead(void* value, const oru::SerObjDescriptor* descriptor, bool isRead);

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IMetaInfoProvider> m_provider;
  std::recursive_mutex m_walk;
};

}  // namespace ipm
