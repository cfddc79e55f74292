#include "ipm/content_version_converter.h"

#include <cctype>
#include <string>

#include "core/framework/logic_declaration.h"
#include "ipm/public/content_records.h"
#include "runtime/crc32.h"

namespace ipm {

namespace {

// Three versions of the news container type.
constexpr const char* kNewsContainerTextIds[] = {
    "F6E5B43B-1D58-4CF2-895C-E6FBA746A3D4",
    "D0C8B949-41BF-4DA6-861B-5FCE9BAB9DDB",
    "284FB6B3-96B7-480D-AFE2-457BAFB42F52",
};

}  // namespace

constinit const product_platform::LogicRegistration kContentVersionConverterRegistration =
    product_platform::DeclareLogic<ContentVersionConverter>({.clsid = kContentVersionConverterClassId});

ContentVersionConverter::ContentVersionConverter(product_platform::LogicContext* context)
    : LogicImpl(context, "ContentVersionConverter") {}

oru::result_t ContentVersionConverter::GetContentTypeId(const oru::string8_t& typeText, oru::types::serid_t* serid) {
  if (serid != nullptr) *serid = ContentTypeId(typeText);
  return 0;
}

oru::types::serid_t ContentVersionConverter::ContentTypeId(const oru::string8_t& typeText) {
  std::string upper(typeText.data(), typeText.size());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* fixed : kNewsContainerTextIds) {
    if (upper == fixed) return serids::kNewsContainer;
  }
  return oru::Crc32(upper.data(), upper.size());
}

}  // namespace ipm
