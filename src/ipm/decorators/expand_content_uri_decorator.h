// The third link of the content chain: the "contentUri" and
// "htmlDescriptionUri" fields of a content become "file:///" addresses of
// the best existing localized file ("*" standing for the locale), missing
// message-box pages are made from templates, and the default content folder
// is unpacked once per installation from ipm.cab.
//
// Content decides these addresses, so an address must stay inside the
// content's own folder or the IPM folder, and a cabinet entry inside the
// default content folder (never written through a link); what leaves them
// is refused and traced.
//
// One re-entrant lock serialises every walk, the extraction and the template
// builder, held across the file work.
#pragma once

#include <mutex>

#include "core/persistence/persistent_param.h"
#include "ipm/decorators/content_decorator.h"
#include "ipm/decorators/default_content_template_builder.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/service_locator.h"

namespace ipm {

namespace serids {
inline constexpr oru::types::serid_t kMessageBox = 0x88C7D961;
}  // namespace serids

class ExpandContentUriDecorator final : public IContentDecorator {
 public:
  // Throws when the template builder cannot be made (no environment, no
  // "%DataFolder%") or the locator has no meta-information provider.
  ExpandContentUriDecorator(oru::IServiceLocator* locator, bl::IPersistentStorage* storage);

  oru::result_t Decorate(oru::types::serid_t serid, IContent* content) override;
  oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) override;

 private:
  oru::result_t ExpandContent(oru::types::serid_t serid, IContent* content, oru::anydescrptr_holder_t<>& data);
  oru::result_t ExpandFields(oru::types::serid_t serid, void* value, const oru::SerObjDescriptor* descriptor,
                             const oru::string16_t& folder, const IpmLocale& locale);
  oru::result_t ExpandUri(oru::types::serid_t serid, oru::string16_t& field, const oru::string16_t& folder,
                          const IpmLocale& locale);
  oru::result_t ExpandLocale(oru::types::serid_t serid, const IpmLocale& locale, oru::string16_t& field);
  void EnsureDefaultContent();
  void WriteDefaultFile(const oru::string16_t& root, const oru::string16_t& name, const std::vector<uint8_t>& bytes);
  bool IsConfined(const oru::string16_t& path, const oru::string16_t& folder) const;
  oru::string16_t Expand(const char16_t* variable) const;

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::recursive_mutex m_lock;
  DefaultContentTemplateBuilder m_templateBuilder;
  bl::PersistentParam<bool> m_defaultContentInitialized;
  oru::objptr_t<IMetaInfoProvider> m_provider;
  oru::string16_t m_ipmRoot;
  oru::string16_t m_cabPath;
};

}  // namespace ipm
