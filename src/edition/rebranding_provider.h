// RebrandingProvider (class id 0x065F0EE7): finds the culture's
// "rebranding.xml" through the host's localizer of scope "xml", parses it
// once and hands out the configuration and the file's bytes. Where the file
// was found (or that it was not) is kept in the service storage with the
// locale it holds for, so that a later start need not look again.
//
// A product type outside the product table skips the file's product part
// and keeps the general one; a cached path whose file has gone is forgotten
// and the file looked up again.
//
// Threading: both operations run under one re-entrant lock.
#pragma once

#include <mutex>
#include <optional>

#include "edition/public/localization.h"
#include "edition/public/rebranding.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

namespace edition {

inline constexpr const char* kRebrandingProviderSource = "bl_lib/rebranding_provider";

// The feature table's id of a name, 0 for one outside it.
uint32_t RebrandingFeatureId(std::string_view name) noexcept;
// The product name the file uses as "type" for a product type, or null.
const char16_t* RebrandingProductName(std::u16string_view product_type) noexcept;

class RebrandingProvider final : public oru::LocatorObjectImpl<IRebrandingProvider> {
 public:
  // Throws oru::CheckResultFailedException without an environment, a
  // product type, a locale or the service storage.
  explicit RebrandingProvider(oru::IServiceLocator* locator);

  oru::result_t GetRebrandingConfiguration(RebrandingConfiguration* configuration) override;
  oru::result_t GetRebrandingData(oru::blob_t* data) override;

 private:
  ~RebrandingProvider() override = default;

  oru::result_t Configure(RebrandingConfiguration& configuration);
  // The file's path; `cached` tells whether it came from the storage.
  oru::result_t Locate(oru::string16_t& path, bool& cached);
  oru::result_t InitializeLocalizationSystem();
  void ResetCache();
  oru::result_t SaveText(const char* name, const oru::string16_t& value);
  oru::result_t ReadFile(const oru::string16_t& path, oru::blob_t& bytes, oru::objptr_t<oru::IStorage>& root);
  oru::result_t ReadParameters(oru::IStorage* node, RebrandingConfiguration& configuration);
  oru::result_t ReadExcludes(oru::IStorage* node, RebrandingConfiguration& configuration);
  oru::result_t ReadProductSpecific(oru::IStorage* root, RebrandingConfiguration& configuration);

  std::recursive_mutex m_lock;
  ipm::CultureInfo m_culture;
  oru::objptr_t<ILocalizationManager> m_manager;
  oru::objptr_t<ipm::ICultureConverter> m_converter;
  oru::objptr_t<oru::IStorage> m_storage;
  oru::string16_t m_product_type;
  oru::string16_t m_localization;
  std::optional<RebrandingConfiguration> m_configuration;
  std::optional<oru::blob_t> m_content;
};

}  // namespace edition
