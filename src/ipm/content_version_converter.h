// A logic without state: the CRC-32 of the upper-cased text id, except that
// the three versions of the news container type share one id.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "ipm/public/content_version_converter.h"

namespace ipm {

extern const product_platform::LogicRegistration kContentVersionConverterRegistration;

class ContentVersionConverter final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IContentVersionConverter>> {
 public:
  explicit ContentVersionConverter(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetContentTypeId(const oru::string8_t& typeText, oru::types::serid_t* serid) override;

  static oru::types::serid_t ContentTypeId(const oru::string8_t& typeText);

 private:
  ~ContentVersionConverter() override = default;
};

}  // namespace ipm
