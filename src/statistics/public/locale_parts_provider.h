// The product's locale tag and its parts, as statistics records carry them:
// "localization" (language, script, region) and "localizationCustomization"
// (what follows the region). The tag comes from the product locale manager
// (0xB89061A1) when the locator offers it, else from "%Localization%".
//
// Threading: a provider is a plain value of its owner; SplitLocalization
// keeps no state.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace common {

// True when `tag` is a whole locale tag: two lower-case letters, then
// optionally "-" and a script (one upper-case, three lower-case letters),
// then optionally "-" and a region (two upper-case letters or three digits)
// with optionally "-" and a customization (lower-case letters and digits).
// The four outputs are cleared first and filled on a match (empty for a
// part that is absent).
bool SplitLocalization(const oru::string8_t& tag, oru::string8_t* language, oru::string8_t* script,
                       oru::string8_t* region, oru::string8_t* customization);

}  // namespace common

namespace vant::utils {

inline constexpr const char* kLocalePartsProviderSource = "locale_parts_provider";

class LocalePartsProvider {
 public:
  // Finds the tag and splits it; a tag that is not one becomes the language
  // whole. Throws oru::CheckFailedException without a locator or for an
  // empty tag, oru::CheckResultFailedException when "%Localization%" cannot
  // be expanded, std::bad_cast for text that does not convert.
  void Parse(oru::IServiceLocator* locator);
  // The language, then "-" and the script, then "-" and the region, each
  // when not empty; and the customization.
  void GetLocalization(oru::string8_t* localization, oru::string8_t* customization) const;

  const oru::string8_t& language() const noexcept { return m_language; }
  const oru::string8_t& script() const noexcept { return m_script; }
  const oru::string8_t& region() const noexcept { return m_region; }
  const oru::string8_t& customization() const noexcept { return m_customization; }

 private:
  static oru::string8_t GetLocaleTag(oru::IServiceLocator* locator);

  oru::string8_t m_language;
  oru::string8_t m_script;
  oru::string8_t m_region;
  oru::string8_t m_customization;
};

}  // namespace vant::utils
