#include "edition/rebranding_provider.h"

#include <string_view>

#include "common/xml_storage.h"
#include "contracts/product_info/product_locale.h"
#include "platform_utils/signature_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/memory_io.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace edition {

namespace {

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char16_t* kFileName = u"rebranding.xml";
constexpr const char16_t* kScope = u"xml";
constexpr const char* kRootName = "rebranding";
constexpr const char* kParameters = "parameters";
constexpr const char* kExcludedFeatures = "excludedFeatures";
constexpr const char* kProductSpecificSettings = "productSpecificSettings";
constexpr const char* kFileExists = "file_exists";
constexpr const char* kCachedPath = "current_rebranding_xml_path";
constexpr const char* kCachedLocalization = "current_localization";
constexpr oru::result_t kPathNotFound = oru::MakeResult(0x80010103);

constexpr const char* kFeatures[] = {
    "Firewall",        "WebProtection",   "MailProtection",   "ParentalControl", "SafePayments",
    "PasswordManager", "SecureConnection", "Backup",          "SoftwareUpdater", "PrivacyCleaner",
    "StartupOptimizer", "CloudProtection", "NetworkMonitor",  "FileShredder",    "RescueDisk",
    "WebcamProtection", "AdBlocker",       "DataEncryption",  "SupportTools",
};
static_assert(std::size(kFeatures) == 19);

struct ProductName {
  const char16_t* type;
  const char16_t* name;
};
constexpr ProductName kProducts[] = {
    {u"ztr_av", u"ZtrAntiVirus"},     {u"ztr_is", u"ZtrInternetSecurity"}, {u"ztr_ts", u"ZtrTotalSecurity"},
    {u"ztr_free", u"ZtrFree"},        {u"ztr_cloud", u"ZtrCloud"},         {u"ztr_plus", u"ZtrPlus"},
    {u"ztr_premium", u"ZtrPremium"},
};

constexpr const char16_t* kKeys[] = {u"DisableHbxAutoConnect", u"UseProviderHbxPortal",
                                     u"HideHbxFormConfirmationOnActivation", u"DisableHbxConnectionOnActivation"};

bool& Flag(RebrandingConfiguration& configuration, size_t key) {
  switch (key) {
    case 0:
      return configuration.DisableHbxAutoConnect;
    case 1:
      return configuration.UseProviderHbxPortal;
    case 2:
      return configuration.HideHbxFormConfirmationOnActivation;
    default:
      return configuration.DisableHbxConnectionOnActivation;
  }
}

oru::result_t Fail(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  return oru::TraceIfFailed(tracer, rc, {kRebrandingProviderSource, line, expression, kSucceeded});
}

// A node's value as 16-bit text; 0x8000005D for another kind of value.
oru::result_t ReadText(oru::IStorage* node, const char* name, oru::string16_t& text) {
  oru::variant_t value;
  if (const oru::result_t rc = node->GetValue(name, &value, 0); oru::Failed(rc)) return rc;
  if (value.tag() != oru::variant_t::kString16) return oru::eInvalidType;
  text = value.get<oru::string16_t>();
  return oru::sOk;
}

}  // namespace

uint32_t RebrandingFeatureId(std::string_view name) noexcept {
  for (size_t i = 0; i < std::size(kFeatures); ++i) {
    if (name == kFeatures[i]) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

const char16_t* RebrandingProductName(std::u16string_view product_type) noexcept {
  for (const ProductName& product : kProducts) {
    if (product_type == product.type) return product.name;
  }
  return nullptr;
}

RebrandingProvider::RebrandingProvider(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  m_culture.code = 8;
  oru::objptr_t<IEnvironment> environment;
  oru::CheckResult(locator->GetInterface(IEnvironment::iid, 0, environment.put_void()), kRebrandingProviderSource,
                   __LINE__);
  oru::Check(environment != nullptr, kRebrandingProviderSource, __LINE__);
  oru::CheckResult(environment->ExpandEnvironmentVars(u"%ProductType%", &m_product_type), kRebrandingProviderSource,
                   __LINE__);

  oru::objptr_t<IProductLocalizer> localizer;
  if (oru::Succeeded(locator->GetInterface(IProductLocalizer::iid, 0, localizer.put_void())) && localizer) {
    m_localization = oru::text::MultiByteToUtf16(localizer->GetLocale());
  } else {
    oru::CheckResult(environment->ExpandEnvironmentVars(u"%Localization%", &m_localization),
                     kRebrandingProviderSource, __LINE__);
  }

  oru::CheckResult(locator->GetInterface(oru::IStorage::iid, 0, m_storage.put_void()), kRebrandingProviderSource,
                   __LINE__);
  oru::Check(m_storage != nullptr, kRebrandingProviderSource, __LINE__);
}

oru::result_t RebrandingProvider::GetRebrandingConfiguration(RebrandingConfiguration* configuration) {
  ORU_TRACE(tracer(), 700, << "Obtaining rebranding configuration");
  std::lock_guard lock(m_lock);
  try {
    if (m_configuration) {
      *configuration = *m_configuration;
      return oru::sOk;
    }
    return Configure(*configuration);
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t RebrandingProvider::Configure(RebrandingConfiguration& configuration) {
  oru::string16_t path;
  bool cached = false;
  oru::result_t rc = Locate(path, cached);
  oru::blob_t bytes;
  oru::objptr_t<oru::IStorage> root;
  if (oru::Succeeded(rc)) {
    rc = ReadFile(path, bytes, root);
    // A file found before and gone since: look for it afresh, once.
    if (cached && (rc == oru::eFileNotFound || rc == kPathNotFound)) {
      ORU_TRACE(tracer(), 700, << "Cached config path " << path << " is gone, locating again");
      ResetCache();
      rc = Locate(path, cached);
      if (oru::Succeeded(rc)) rc = ReadFile(path, bytes, root);
      else if (rc != oru::eNotFound) return rc;
    }
    if (oru::Failed(rc) && rc != oru::eNotFound) return rc;
  }
  if (rc == oru::eNotFound) {
    ORU_TRACE(tracer(), 700, << "There is no rebranding");
    return rc;
  }
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Can't get rebranding config path, result - " << oru::detail::MakeResultFormatter(rc));
    return rc;
  }

  RebrandingConfiguration read;
  if (const oru::result_t part = ReadParameters(root.get(), read); oru::Failed(part)) {
    ORU_TRACE(tracer(), 700,
              << "Can't get parameters from rebranding.xml, result - " << oru::detail::MakeResultFormatter(part));
  }
  if (const oru::result_t part = ReadExcludes(root.get(), read); oru::Failed(part)) {
    ORU_TRACE(tracer(), 700,
              << "Can't get excludes from rebranding.xml, result - " << oru::detail::MakeResultFormatter(part));
  }
  if (const oru::result_t part = ReadProductSpecific(root.get(), read); oru::Failed(part)) {
    ORU_TRACE(tracer(), 700, << "Can't get excludes from product specific part of rebranding.xml, result - "
                             << oru::detail::MakeResultFormatter(part));
  }
  m_configuration = read;
  m_content = std::move(bytes);
  configuration = read;
  return oru::sOk;
}

oru::result_t RebrandingProvider::GetRebrandingData(oru::blob_t* data) {
  ORU_TRACE(tracer(), 700, << "Obtaining rebranding data");
  std::lock_guard lock(m_lock);
  RebrandingConfiguration scratch;
  IRebrandingProvider* self = this;
  if (const oru::result_t rc = self->GetRebrandingConfiguration(&scratch); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "GetRebrandingConfiguration(tmp)");
  }
  if (!m_content) return oru::eUnspecified;
  *data = *m_content;
  return oru::sOk;
}

// ---- locating the file -------------------------------------------------------

oru::result_t RebrandingProvider::Locate(oru::string16_t& path, bool& cached) {
  cached = false;
  oru::string16_t localization;
  if (const oru::result_t rc = [&] {
        oru::variant_t value;
        const oru::result_t read = m_storage->GetValue(kCachedLocalization, &value, 0);
        if (oru::Failed(read)) return read;
        if (value.tag() != oru::variant_t::kString16) return oru::eInvalidType;
        localization = value.get<oru::string16_t>();
        return oru::sOk;
      }();
      rc == oru::eInvalidType) {
    ORU_TRACE(tracer(), 700, << "Can't get cached localization, fail to convert variant");
  } else if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 700, << "Can't get cached localization, rc - " << oru::detail::MakeResultFormatter(rc));
  } else if (localization != m_localization) {
    ResetCache();
  } else {
    oru::string16_t exists;
    if (const oru::result_t read = ReadText(m_storage.get(), kFileExists, exists); read == oru::eInvalidType) {
      ORU_TRACE(tracer(), 700, << "Can't get cached file exists value, fail to convert variant");
    } else if (oru::Failed(read)) {
      ORU_TRACE(tracer(), 700, << "Can't get cached localization, rc - " << oru::detail::MakeResultFormatter(read));
    } else if (exists == u"0") {
      ORU_TRACE(tracer(), 700, << "File is not exists");
      return oru::eNotFound;
    } else if (const oru::result_t got = ReadText(m_storage.get(), kCachedPath, path); got == oru::eInvalidType) {
      ORU_TRACE(tracer(), 700, << "Can't get cached localization, fail to convert variant");
    } else if (oru::Failed(got)) {
      ORU_TRACE(tracer(), 700, << "Can't get cached localization, rc - " << oru::detail::MakeResultFormatter(got));
    } else {
      ORU_TRACE(tracer(), 700, << "Get cached config path");
      cached = true;
      return oru::sOk;
    }
  }

  if (!m_manager || !m_converter) {
    ORU_TRACE(tracer(), 700, << "Initialize localization");
    if (const oru::result_t rc = InitializeLocalizationSystem(); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "InitializeLocalizationSystem()");
    }
  }
  if (const oru::result_t rc = SaveText(kCachedLocalization, m_localization); oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Can't save localization, result - " << oru::detail::MakeResultFormatter(rc));
  }
  oru::objptr_t<ILocalizer> localizer;
  if (const oru::result_t rc = m_manager->GetLocalizer(kScope, &m_culture, nullptr, localizer.put()); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__,
                "m_localizationManager->GetLocalizer(L\"xml\", m_cultureInfo, nullptr, localizer.Ref())");
  }
  if (!localizer) return Fail(tracer(), oru::eUnexpected, __LINE__, "localizer");
  const oru::result_t found = localizer->GetFilePath(kFileName, &path);
  if (oru::Succeeded(found)) {
    oru::result_t rc = m_storage->SetValue(kCachedPath, oru::variant_t(path), 0);
    if (oru::Succeeded(rc)) rc = m_storage->SetValue(kFileExists, oru::variant_t(oru::string16_t(u"1")), 0);
    if (oru::Succeeded(rc)) rc = m_storage->Flush();
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Can't save persistent data, result - " << oru::detail::MakeResultFormatter(rc));
    }
    return oru::sOk;
  }
  if (found == oru::eNotFound) {
    if (const oru::result_t rc = SaveText(kFileExists, oru::string16_t(u"0")); oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Can't save file exists flag, result - " << oru::detail::MakeResultFormatter(rc));
    }
    return oru::eNotFound;
  }
  ORU_TRACE(tracer(), 300, << "Can't get path, result - " << oru::detail::MakeResultFormatter(found));
  return found;
}

oru::result_t RebrandingProvider::InitializeLocalizationSystem() {
  m_manager = oru::GetInterfaceChecked<ILocalizationManager>(services().locator());
  m_converter = oru::GetInterfaceChecked<ipm::ICultureConverter>(services().locator());
  const oru::string8_t tag = oru::text::Utf16ToMultiByte(m_localization);
  return m_converter->FromDruFormat(tag.c_str(), &m_culture);
}

void RebrandingProvider::ResetCache() {
  const oru::variant_t empty{oru::string16_t()};
  m_storage->SetValue(kCachedLocalization, empty, 0);
  m_storage->SetValue(kCachedPath, empty, 0);
  m_storage->SetValue(kFileExists, empty, 0);
  m_storage->Flush();
}

oru::result_t RebrandingProvider::SaveText(const char* name, const oru::string16_t& value) {
  const oru::result_t rc = m_storage->SetValue(name, oru::variant_t(value), 0);
  return oru::Failed(rc) ? rc : m_storage->Flush();
}

// ---- reading the file --------------------------------------------------------

oru::result_t RebrandingProvider::ReadFile(const oru::string16_t& path, oru::blob_t& bytes,
                                           oru::objptr_t<oru::IStorage>& root) {
  oru::objptr_t<oru::IIO> file;
  if (const oru::result_t rc = platform_utils::OpenReadOnlyFile(path.c_str(), file.put()); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "oru::filesystem::OpenFile(path, file.Ref())");
  }
  bytes.clear();
  oru::objptr_t<oru::IIO> memory;
  if (const oru::result_t rc = oru::memory_io::CreateReadWriteIo(&bytes, memory.put()); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "oru::memory_io::CreateReadWriteIo(data, memoryIo.Ref())");
  }
  if (const oru::result_t rc = oru::CopyIoToIo(file.get(), memory.get()); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "oru::CopyIoToIo(file, memoryIo)");
  }
  if (const oru::result_t rc = memory->Seek(oru::IIO::kBegin, 0, nullptr); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "memoryIo->Seek(0, begin)");
  }
  if (const oru::result_t rc = oru::wrappers::CreateXmlStorage(services().locator(), memory.get(), true,
                                                                oru::string8_t(kRootName), root.put());
      oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "oru::wrappers::CreateXmlStorage(locator, memoryIo, true, \"rebranding\", root.Ref())");
  }
  return oru::sOk;
}

oru::result_t RebrandingProvider::ReadParameters(oru::IStorage* node, RebrandingConfiguration& configuration) {
  oru::objptr_t<oru::IStorage> parameters;
  if (oru::Failed(node->OpenChild(kParameters, parameters.put())) || !parameters) {
    ORU_TRACE(tracer(), 700, << "There is no 'parameters' in rebranding configuration");
    return oru::eNotFound;
  }
  uint32_t count = 0;
  if (const oru::result_t rc = parameters->GetChildCount(&count); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "parameters->GetNodesCount(count)");
  }
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    if (const oru::result_t rc = parameters->GetChild(i, child.put()); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "parameters->GetNode(i, child.Ref())");
    }
    oru::string16_t key;
    if (const oru::result_t rc = ReadText(child.get(), "key", key); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "child->GetValue(\"key\", key)");
    }
    for (size_t k = 0; k < std::size(kKeys); ++k) {
      if (key != kKeys[k]) continue;
      oru::string16_t value;
      if (const oru::result_t rc = ReadText(child.get(), "value", value); oru::Failed(rc)) {
        Fail(tracer(), rc, __LINE__, "child->GetValue(\"value\", value)");
        break;
      }
      Flag(configuration, k) = value == u"true";
      ORU_TRACE(tracer(), 700, << "Key - " << key << " found - value: " << Flag(configuration, k));
      break;
    }
  }
  return oru::sOk;
}

oru::result_t RebrandingProvider::ReadExcludes(oru::IStorage* node, RebrandingConfiguration& configuration) {
  oru::objptr_t<oru::IStorage> excludes;
  if (oru::Failed(node->OpenChild(kExcludedFeatures, excludes.put())) || !excludes) {
    ORU_TRACE(tracer(), 700, << "There is no 'excluded_features' in rebranding configuration");
    return oru::eNotFound;
  }
  uint32_t count = 0;
  if (const oru::result_t rc = excludes->GetChildCount(&count); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "excludedFeatures->GetNodesCount(count)");
  }
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    if (const oru::result_t rc = excludes->GetChild(i, child.put()); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "excludedFeatures->GetNode(i, child.Ref())");
    }
    oru::string16_t key;
    if (const oru::result_t rc = ReadText(child.get(), "key", key); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "child->GetValue(\"key\", key)");
    }
    const oru::string8_t name = oru::text::Utf16ToMultiByte(key);
    bool listed = false;
    for (const ExcludedFeature& feature : configuration.excludedFeatures) listed = listed || feature.name == name;
    if (!listed) configuration.excludedFeatures.push_back(ExcludedFeature{name, RebrandingFeatureId(name.view())});
  }
  return oru::sOk;
}

oru::result_t RebrandingProvider::ReadProductSpecific(oru::IStorage* root, RebrandingConfiguration& configuration) {
  oru::objptr_t<oru::IStorage> settings;
  if (oru::Failed(root->OpenChild(kProductSpecificSettings, settings.put())) || !settings) {
    ORU_TRACE(tracer(), 700, << "There is no 'productSpecificSettings' in rebranding configuration");
    return oru::eNotFound;
  }
  const char16_t* product = RebrandingProductName(m_product_type.view());
  if (product == nullptr) {
    // The edition's own type has no product part: the general one stands.
    ORU_TRACE(tracer(), 700, << "No product specific settings for " << m_product_type << ", skipped");
    return oru::sOk;
  }
  uint32_t count = 0;
  if (const oru::result_t rc = settings->GetChildCount(&count); oru::Failed(rc)) {
    return Fail(tracer(), rc, __LINE__, "productSpecificSettings->GetNodesCount(count)");
  }
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    if (const oru::result_t rc = settings->GetChild(i, child.put()); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "productSpecificSettings->GetNode(i, child.Ref())");
    }
    oru::string16_t type;
    if (const oru::result_t rc = ReadText(child.get(), "type", type); oru::Failed(rc)) {
      return Fail(tracer(), rc, __LINE__, "child->GetValue(\"type\", type)");
    }
    if (type != product) continue;
    if (const oru::result_t rc = ReadParameters(child.get(), configuration); oru::Failed(rc)) {
      ORU_TRACE(tracer(), 700, << "Can't get parameters from product specific part of rebranding.xml, result - "
                               << oru::detail::MakeResultFormatter(rc));
    }
    if (const oru::result_t rc = ReadExcludes(child.get(), configuration); oru::Failed(rc)) {
      ORU_TRACE(tracer(), 700, << "Can't get excludes from product specific part of rebranding.xml, result - "
                               << oru::detail::MakeResultFormatter(rc));
    }
    break;
  }
  return oru::sOk;
}

}  // namespace edition
