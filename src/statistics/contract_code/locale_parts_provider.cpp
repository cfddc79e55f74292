/*
 * Finds the product's locale tag and splits it into language, script, region and customization.
 * The tag comes from the product localizer if there is one, else from the expanded %Localization%
 * variable. Parse must run before GetLocalization, which joins the stored parts again.
 */
#include "statistics/public/locale_parts_provider.h"

#include <string>
#include <string_view>

#include "common/locale_tag.h"
#include "contracts/product_info/product_locale.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace {

constexpr uint32_t kNoLocatorLine = 66;
constexpr uint32_t kExpansionLine = 77;
constexpr uint32_t kEmptyTagLine = 85;

oru::string8_t Text(std::string_view part) {
  return oru::string8_t(part.data(), static_cast<uint32_t>(part.size()));
}

}  // namespace

namespace common {

// All four outputs are emptied first, so a tag that cannot be parsed leaves them empty and not
// half filled.
bool SplitLocalization(const oru::string8_t& tag, oru::string8_t* language, oru::string8_t* script,
                       oru::string8_t* region, oru::string8_t* customization) {
  language->clear();
  script->clear();
  region->clear();
  customization->clear();
  common::LocaleTagParts parts;
  if (!common::ParseLocaleTag(tag.view(), &parts)) return false;
  *language = Text(parts.language);
  *script = Text(parts.script);
  *region = Text(parts.region);
  *customization = Text(parts.customization);
  return true;
}

}  // namespace common

namespace vant::utils {

// Throws when there is no locator or when neither source yields a tag; the line constants travel
// in the exceptions to tell the cases apart.
oru::string8_t LocalePartsProvider::GetLocaleTag(oru::IServiceLocator* locator) {
  if (locator == nullptr) throw oru::CheckFailedException(kLocalePartsProviderSource, kNoLocatorLine);
  oru::objptr_t<edition::IProductLocalizer> localizer;
  if (locator->GetInterface(edition::IProductLocalizer::iid, 0, localizer.put_void()) >= 0 && localizer) {
    return localizer->GetLocale();
  }
  oru::objptr_t<IEnvironment> environment;
  oru::result_t rc = locator->GetInterface(IEnvironment::iid, 0, environment.put_void());
  oru::string16_t expanded;
  if (rc >= 0 && environment) rc = environment->ExpandEnvironmentVars(u"%Localization%", &expanded);
  // A successful lookup that gave no object must become an error here, or an empty tag would be
  // returned as if it had been expanded.
  if (rc >= 0 && !environment) rc = oru::eUnexpected;
  if (rc < 0) throw oru::CheckResultFailedException(kLocalePartsProviderSource, kExpansionLine, rc);
  return oru::text::Utf16ToMultiByte(expanded);
}

void LocalePartsProvider::Parse(oru::IServiceLocator* locator) {
  const oru::string8_t tag = GetLocaleTag(locator);
  if (tag.empty()) throw oru::CheckFailedException(kLocalePartsProviderSource, kEmptyTagLine);
  if (!common::SplitLocalization(tag, &m_language, &m_script, &m_region, &m_customization)) {
    // An unparsable tag is kept whole as the language; the split has already emptied the other
    // parts.
    m_language = tag;
  }
}

// Language "zh", script "Hans" and region "CN" give "zh-Hans-CN"; without a script, "pt" and "BR"
// give "pt-BR". The customization is handed out separately and never joined.
void LocalePartsProvider::GetLocalization(oru::string8_t* localization, oru::string8_t* customization) const {
  oru::string8_t text = m_language;
  if (!m_script.empty()) {
    text += "-";
    text += m_script;
  }
  if (!m_region.empty()) {
    text += "-";
    text += m_region;
  }
  *localization = std::move(text);
  *customization = m_customization;
}

}  // namespace vant::utils
