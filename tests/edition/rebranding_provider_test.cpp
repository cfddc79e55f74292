/*
 * Tests the rebranding provider as the module's object factory makes it, with the real XML storage
 * and culture converter and a registry storage kept in a temporary folder. WriteFile creates the
 * XML file and tells the localization manager double where it is; a provider then finds the
 * locale, gets the path, reads the file and merges general and product settings. The registry node
 * outlives a single provider. A second Make therefore shows what is kept in storage, while a
 * second call on one provider shows what that object remembers.
 */
#include "edition/rebranding_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "contracts/product_info/product_locale.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/localization_doubles.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/storage/registry_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/registry/sqlite_registry.h"

namespace edition {
namespace {

// The lookup result for a locale that has no rebranding file. The provider returns it to the
// caller and also remembers it, unlike other lookup failures.
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

class LocaleDouble final : public oru::UncountedObjectImpl<IProductLocalizer> {
 public:
  oru::string16_t GetLocalizedString(const char*, uint32_t) override { return oru::string16_t(); }
  oru::string8_t GetLocale() override { return oru::string8_t(locale.c_str()); }
  oru::vector_t<oru::string8_t> GetLocalizationList() override { return {}; }
  // Tests change this between two providers to act out a change of the product's language.
  std::string locale = "en-US";

 protected:
  void DeleteThis() override {}
};

std::string Text(const oru::string8_t& s) { return std::string(s.view()); }

// The parts of a configuration a case looks at.
struct Expected {
  bool disable_auto_connect;
  bool use_provider_portal;
  std::vector<std::pair<std::string, uint32_t>> features;
};

// Keeps the order of the configuration, so a comparison also checks that general features come
// before the product's. A feature name that is not known comes out with id 0.
std::vector<std::pair<std::string, uint32_t>> Features(const RebrandingConfiguration& configuration) {
  std::vector<std::pair<std::string, uint32_t>> features;
  for (const ExcludedFeature& f : configuration.excludedFeatures) features.emplace_back(Text(f.name), f.id);
  return features;
}

// The general part spells useproviderhbxportal in lower case, which does not match the key, so its
// "true" has no effect. Backup stands in both parts but comes out once. The ZtrFree part applies
// to neither product type used below.
constexpr const char* kGeneralAndProductPart = R"(<rebranding>
  <parameters>
    <p key="DisableHbxAutoConnect" value="true"/>
    <p key="useproviderhbxportal" value="true"/>
  </parameters>
  <excludedFeatures><f key="Backup"/><f key="NoSuchFeature"/></excludedFeatures>
  <productSpecificSettings>
    <s type="ZtrFree"><parameters><p key="UseProviderHbxPortal" value="true"/></parameters></s>
    <s type="ZtrInternetSecurity">
      <parameters><p key="DisableHbxAutoConnect" value="false"/><p key="UseProviderHbxPortal" value="true"/></parameters>
      <excludedFeatures><f key="Firewall"/><f key="Backup"/></excludedFeatures>
    </s>
  </productSpecificSettings>
</rebranding>)";

class RebrandingProviderTest : public ::testing::Test {
 protected:
  RebrandingProviderTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IProductLocalizer::iid, &locale);
    locator.Provide(ILocalizationManager::iid, &manager);
    void* raw = nullptr;
    EXPECT_EQ(cultures->CreateInstance(nullptr, ipm::ICultureConverter::iid, &raw), oru::sOk);
    // CreateInstance hands over a reference through the raw pointer; attach takes it over without
    // adding another, so `converter` releases it once.
    converter.attach(static_cast<ipm::ICultureConverter*>(raw));
    locator.Provide(ipm::ICultureConverter::iid, converter.get());
    locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
    // The HKLM path lies in the SQLite registry under `data`, so a test starts with no kept locale
    // or path.
    EXPECT_EQ(registry->CreateRegistryStorage("HKLM\\Software\\Test\\Services\\065F0EE7", node.put(), 1), oru::sOk);
    locator.Provide(oru::IStorage::iid, node.get());
    environment.SetVariable(u"ProductType", u"ztr_is");
    environment.SetVariable(u"Localization", u"fr-FR");
  }

  // The file for the locale, found by the manager.
  std::string WriteFile(const std::string& text, const std::string& name = "rebranding.xml") {
    const std::string path = files.File(name);
    // The stream is a temporary and closes at the end of the statement, so the text is written out
    // before a provider opens the file. Binary mode leaves line ends unchanged for the byte
    // comparison.
    std::ofstream(path, std::ios::binary) << text;
    // The manager's key stays rebranding.xml whatever `name` is, so a test can put the file
    // elsewhere and the provider still asks for the same resource.
    manager.SetFile(u"xml", u"rebranding.xml", std::u16string(path.begin(), path.end()));
    return path;
  }
  // A new provider through the module's class dispatch, or its failure.
  oru::result_t Make(oru::objptr_t<IRebrandingProvider>& out) {
    oru::objptr_t<oru::IObjectFactory> factory;
    EXPECT_EQ(oruGetObjectFactory(&locator, kRebrandingProviderClassId, factory.put()), oru::sOk);
    // EXPECT_EQ does not stop the test, so a missing factory has to be caught before it is used.
    if (!factory) return oru::eUnexpected;
    return factory->CreateInstance(&locator, IRebrandingProvider::iid, out.put_void());
  }
  oru::objptr_t<IRebrandingProvider> Make() {
    oru::objptr_t<IRebrandingProvider> provider;
    EXPECT_EQ(Make(provider), oru::sOk);
    return provider;
  }
  // A failed read and a value of another type give two different markers, so a wrong type does not
  // pass for a missing value. The file_exists flag is kept as text, "1" or "0", and is compared
  // that way.
  std::u16string Stored(const char* name) {
    oru::variant_t value;
    if (node->GetValue(name, &value, 0) < 0) return u"<none>";
    if (value.tag() != oru::variant_t::kString16) return u"<other>";
    return std::u16string(value.get<oru::string16_t>().view());
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    // The comparison adds 0 or 1 for each line, so a line that holds the part twice still counts
    // once.
    for (const auto& line : tracer.Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  oru::test::TempFolder files;
  oru::test::TempFolder data;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeEnvironment environment;
  LocaleDouble locale;
  oru::test::LocalizationManagerDouble manager;
  oru::objptr_t<oru_host::CultureConverterFactory> cultures = oru_host::CultureConverterFactory::Create();
  oru::objptr_t<ipm::ICultureConverter> converter;
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
  // Opens the registry from data.path(), so `data` has to be declared before this member.
  oru::objptr_t<oru_host::RegistryStorageFactory> registry =
      oru_host::RegistryStorageFactory::Create(win32::SqliteRegistry::Open(data.path()));
  oru::objptr_t<oru::IStorage> node;
  oru::test::FakeServiceLocator locator;
};

TEST_F(RebrandingProviderTest, TheFileGivesTheGeneralThenTheProductsSettings) {
  struct Case {
    const char16_t* product_type;
    std::string file;
    oru::result_t result;
    Expected expected;
  };
  const Case cases[] = {
      // The product part overrides a general key and adds its features after the general ones.
      {u"ztr_is", kGeneralAndProductPart, oru::sOk, {false, true, {{"Backup", 8}, {"NoSuchFeature", 0}, {"Firewall", 1}}}},
      // The edition's own type has no product part: the general settings stand.
      {u"vant", kGeneralAndProductPart, oru::sOk, {true, false, {{"Backup", 8}, {"NoSuchFeature", 0}}}},
      {u"vant",
       R"(<rebranding><parameters><p key="DisableHbxAutoConnect" value="TRUE"/><p key="UseProviderHbxPortal" value="1"/></parameters></rebranding>)",
       oru::sOk,
       {false, false, {}}},
      {u"ztr_is", R"(<rebranding><parameters><p key="UseProviderHbxPortal" value="true"/></parameters></rebranding>)",
       oru::sOk,
       {false, true, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 80));
    environment.SetVariable(u"ProductType", c.product_type);
    // The first case leaves its path in the registry node, and later providers take it from there.
    // Each case rewrites the same file, so a new provider still reads the new text.
    WriteFile(c.file);
    RebrandingConfiguration configuration;
    EXPECT_EQ(Make()->GetRebrandingConfiguration(&configuration), c.result);
    // In the third case "TRUE" and "1" both give false: a flag needs the exact lower-case text
    // "true".
    EXPECT_EQ(configuration.DisableHbxAutoConnect, c.expected.disable_auto_connect);
    EXPECT_EQ(configuration.UseProviderHbxPortal, c.expected.use_provider_portal);
    EXPECT_EQ(Features(configuration), c.expected.features);
  }
}

TEST_F(RebrandingProviderTest, TheDataAreTheFilesBytesReadOnce) {
  const std::string text = kGeneralAndProductPart;
  const std::string path = WriteFile(text);
  const oru::objptr_t<IRebrandingProvider> provider = Make();
  oru::blob_t data;
  ASSERT_EQ(provider->GetRebrandingData(&data), oru::sOk);
  EXPECT_EQ(std::string(data.begin(), data.end()), text);

  // Changes the file behind the provider's back. The configuration, asked for only now, still has
  // the three features of the first text, so both calls share the bytes that were read once.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "<rebranding/>";
  RebrandingConfiguration configuration;
  ASSERT_EQ(provider->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_FALSE(configuration.DisableHbxAutoConnect);
  EXPECT_EQ(configuration.excludedFeatures.size(), 3u);
  ASSERT_EQ(provider->GetRebrandingData(&data), oru::sOk);
  EXPECT_EQ(std::string(data.begin(), data.end()), text);
  EXPECT_EQ(manager.FileLookups(), 1u);
}

TEST_F(RebrandingProviderTest, TheLocaleComesFromTheLocaleManagerElseTheEnvironment) {
  WriteFile("<rebranding/>");
  RebrandingConfiguration configuration;
  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_EQ(Stored("current_localization"), u"en-US");
  // The manager is asked with the region part of the locale: en-US gives "US".
  EXPECT_EQ(manager.Cultures(), std::vector<std::string>{"US"});

  // Without the localizer the provider falls back to the Localization variable, fr-FR. That
  // differs from the kept en-US, so the manager is asked again and "FR" joins the list.
  locator.Provide(IProductLocalizer::iid, nullptr);
  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_EQ(Stored("current_localization"), u"fr-FR");
  EXPECT_EQ(manager.Cultures(), (std::vector<std::string>{"US", "FR"}));
}

TEST_F(RebrandingProviderTest, WithoutTheServiceStorageNoProviderIsMade) {
  // The storage is required when the object is created, unlike the localizer, whose absence is
  // tolerated above. The failure must also leave the output pointer null.
  locator.Provide(oru::IStorage::iid, nullptr);
  oru::objptr_t<IRebrandingProvider> provider;
  EXPECT_LT(Make(provider), 0);
  EXPECT_EQ(provider, nullptr);
}

TEST_F(RebrandingProviderTest, TheLocationIsKeptForTheLocale) {
  const std::string path = WriteFile("<rebranding/>");
  const std::u16string wide(path.begin(), path.end());
  RebrandingConfiguration configuration;
  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_EQ(Stored("current_localization"), u"en-US");
  EXPECT_EQ(Stored("current_rebranding_xml_path"), wide);
  EXPECT_EQ(Stored("file_exists"), u"1");
  EXPECT_EQ(manager.FileLookups(), 1u);

  // The next object takes the kept path without asking the localizer.
  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_EQ(Count("Get cached config path"), 1u);
  EXPECT_EQ(manager.FileLookups(), 1u);
  EXPECT_EQ(manager.LocalizerRequests(u"xml"), 1u);

  // Another locale forgets the kept values and looks again.
  locale.locale = "de-DE";
  manager.SetFile(u"xml", u"rebranding.xml", u"");
  // The file is now missing for the new locale. The kept en-US path must not be used for de-DE, so
  // the lookup count rises to 2, the path becomes empty and file_exists turns to "0". The next
  // provider answers from that "0" and the count stays at 2.
  manager.FailFileLookup(kNotFound);
  EXPECT_EQ(Make()->GetRebrandingConfiguration(&configuration), kNotFound);
  EXPECT_EQ(manager.FileLookups(), 2u);
  EXPECT_EQ(Stored("current_localization"), u"de-DE");
  EXPECT_EQ(Stored("current_rebranding_xml_path"), u"");
  EXPECT_EQ(Stored("file_exists"), u"0");
  EXPECT_EQ(Count("There is no rebranding"), 1u);

  // That the file is missing is kept too.
  EXPECT_EQ(Make()->GetRebrandingConfiguration(&configuration), kNotFound);
  EXPECT_EQ(Count("File is not exists"), 1u);
  EXPECT_EQ(manager.FileLookups(), 2u);
}

TEST_F(RebrandingProviderTest, AKeptPathWhoseFileWentIsLookedUpAgain) {
  const std::string first = WriteFile("<rebranding/>");
  RebrandingConfiguration configuration;
  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  // The node still holds this path with file_exists "1". The provider has to notice that the file
  // is gone and ask the manager again, instead of trusting the kept flag.
  std::filesystem::remove(first);
  const std::string second = WriteFile(kGeneralAndProductPart, "moved.xml");

  ASSERT_EQ(Make()->GetRebrandingConfiguration(&configuration), oru::sOk);
  EXPECT_FALSE(configuration.DisableHbxAutoConnect);
  // Three features prove that moved.xml was read, as the first file had none.
  EXPECT_EQ(configuration.excludedFeatures.size(), 3u);
  EXPECT_EQ(manager.FileLookups(), 2u);
  EXPECT_EQ(Stored("current_rebranding_xml_path"), std::u16string(second.begin(), second.end()));
  EXPECT_EQ(Stored("file_exists"), u"1");

  // Other failures of the lookup are the call's answer, and nothing is kept.
  locale.locale = "it-IT";
  // This code is not the one for a missing file, so the provider must not treat the locale as
  // having no rebranding.
  manager.FailFileLookup(oru::MakeResult(0x80000008));
  const oru::objptr_t<IRebrandingProvider> provider = Make();
  EXPECT_EQ(provider->GetRebrandingConfiguration(&configuration), oru::MakeResult(0x80000008));
  EXPECT_EQ(Count("Can't get path, result - "), 1u);
  oru::blob_t data;
  // The data call on the same provider runs into the same failure and returns its code unchanged.
  EXPECT_EQ(provider->GetRebrandingData(&data), oru::MakeResult(0x80000008));
  EXPECT_EQ(Count("GetRebrandingConfiguration(tmp)"), 1u);
}

}  // namespace
}  // namespace edition
