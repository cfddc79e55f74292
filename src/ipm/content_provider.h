// ContentProvider: the content of a type as the host component delivers it
// in a normalised locale, checked against the requested type (through the
// alias table) and passed through the fixed decorator chain. Contents of a
// wrong type and failures of the host are reported as error records.
//
// No lock of its own: the chain is built in the constructor and only read
// afterwards, and the host component is fetched once through an atomic
// slot. The links guard their own state.
#pragma once

#include <memory>
#include <string>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "ipm/decorators/content_decorator.h"
#include "ipm/public/content_provider.h"
#include "updates/public/update_state.h"

namespace ipm {

extern const product_platform::LogicRegistration kContentProviderRegistration;

// The 36-character text of a content id: its bytes in stored order, upper
// case, "-" after the 4th, 6th, 8th and 10th byte.
std::string ContentIdReportText(const ContentId& id);

class ContentProvider final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IContentProvider>> {
 public:
  // Throws when a link of the chain cannot be made.
  explicit ContentProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale& locale, IContent** content) override;
  oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                IContentArray** contentArray) override;
  oru::result_t GetRawContent(oru::types::serid_t serid, const IpmLocale& locale,
                              RawContentVector* rawContents) override;
  oru::result_t DecorateContent(oru::types::serid_t serid, IContent* content) override;
  oru::result_t DecorateContentArray(oru::types::serid_t serid, IContentArray** contentArray) override;

 private:
  ~ContentProvider() override = default;

  oru::result_t GetRawContentInternal(oru::types::serid_t serid, const IpmLocale& locale, RawContentVector* rawContents);
  oru::result_t GetContentArrayInternal(oru::types::serid_t serid, const IpmLocale& locale,
                                        oru::objptr_t<IContentArray>& contentArray);
  oru::result_t GetContentArrayChecked(oru::types::serid_t serid, const IpmLocale& locale,
                                       oru::objptr_t<IContentArray>& contentArray);
  oru::result_t CheckContentTypeCorrectness(oru::types::serid_t serid, IContent* content);
  oru::result_t CheckContentTypeCorrectness(oru::types::serid_t serid, IContentArray* contentArray);
  void ReportContentError(uint32_t reason, const oru::string16_t& text, oru::result_t code);

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IIpmComponentProvider> m_component_provider;
  product_platform::InterfaceSlot<updates::IUpdateState> m_update_state;  // optional: for error records
  std::shared_ptr<IContentDecorator> m_chain;
};

}  // namespace ipm
