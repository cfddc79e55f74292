#include "edition/localization_shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/lifecycle/product_info.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/localization_doubles.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "ipm/public/parameter_resolver.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "win32/files/files.h"
#include "win32/files/shell_folders.h"
#include "win32/files/shell_link.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/system/call_faults.h"
#include "win32/system/wmi.h"
#include "product/production_logics.h"

namespace edition {
namespace {

using oru::test::Widen;

// The product's parameters: "product" is "Ztr", so that the test sees texts
// pass through the template resolver made over them.
class ResolverDouble final : public oru::UncountedObjectImpl<ipm::IParameterResolver> {
 public:
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) override {
    if (std::u16string(name.view()) != u"product") return static_cast<oru::result_t>(0x8000004C);
    value = oru::string16_t(u"Ztr");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

class LocaleDouble final : public oru::UncountedObjectImpl<IProductLocaleProvider> {
 public:
  oru::result_t GetLocale(oru::string8_t* out) override {
    *out = oru::string8_t(locale.c_str());
    return oru::sOk;
  }
  oru::result_t GetLocalizationList(oru::vector_t<oru::string8_t>*) override { return oru::eNotImplemented; }
  oru::result_t IsLocalizationAuto() override { return oru::sOk; }
  std::string locale = "de-DE";

 protected:
  void DeleteThis() override {}
};

class LocalizationShortcutTest : public ::testing::Test {
 protected:
  LocalizationShortcutTest() {
    // The web links' placeholders are filled by the in-product messaging's
    // resolver, as the product wires it.
    bl_lib::WireProductionMakers();
    std::filesystem::create_directories(root.path() + "/Menu/Product");
    std::filesystem::create_directories(root.path() + "/Program Files/P");
    win32::SetFolderPath(win32::CSIDL_COMMON_PROGRAMS, u"C:\\Menu");
    environment.SetVariable(u"ProductRoot", u"C:\\Program Files\\P");
    setting.locator.Provide(oru::IRegistryStorageFactory::iid, registry_factory.get());
    void* raw = nullptr;
    EXPECT_EQ(cultures->CreateInstance(nullptr, ipm::ICultureConverter::iid, &raw), oru::sOk);
    converter.attach(static_cast<ipm::ICultureConverter*>(raw));
    setting.locator.Provide(ipm::ICultureConverter::iid, converter.get());
    setting.locator.Provide(ILocalizationManager::iid, &manager);
    setting.locator.Provide(ipm::IParameterResolver::iid, &resolver);
    setting.core.Provide(IProductLocaleProvider::iid, &locale);
    oru::string8_t path("hklm\\");
    const oru::string16_t& key = platform::ProductInfo::GetInstance().record().product_registry_key;
    path.append(oru::text::Utf16ToMultiByte(key.data(), key.data() + key.size()));
    path.append("\\Installer\\Shortcuts");
    EXPECT_EQ(registry_factory->CreateRegistryStorage(path.c_str(), shortcuts.put(), 1), 0);
    Record("StartMenuFolderName", u"Product");
    Record("LaunchShortcutName", u"Launch");
    Text(u"shortcuts", u"LaunchShortcutName", u"Starten");
    Text(u"shortcuts", u"LaunchShortcutDesc", u"Startet <product>");
    Text(u"shortcuts", u"StartMenuFolderName", u"Produkt");
    Text(u"Weblink", u"WebLinkAddress", u"https://example.test/de?q=\u00e4");
    product_platform::ILogic* made = nullptr;
    kLocalizationShortcutRegistration.creator(&made, setting.context);
    logic = static_cast<LocalizationShortcut*>(made);
  }
  ~LocalizationShortcutTest() override {
    logic->Release();
    win32::ResetFolderPaths();
  }

  void Record(const char* name, const std::u16string& value) {
    ASSERT_EQ(shortcuts->SetValue(name, oru::variant_t(oru::string16_t(value.c_str())), 0), 0);
  }
  std::u16string Recorded(const char* name) {
    oru::variant_t value;
    if (shortcuts->GetValue(name, &value, 0) < 0) return u"<none>";
    return std::u16string(value.get<oru::string16_t>().view());
  }
  void Text(const char16_t* scope, const char16_t* key, const std::u16string& text) { manager.SetString(scope, key, text); }
  std::string Native(const std::string& relative) const { return root.path() + "/" + relative; }
  void Touch(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(Native(relative)).parent_path());
    std::ofstream(Native(relative)) << "x";
  }
  void Link(const std::u16string& path, const std::u16string& target) {
    ASSERT_EQ(win32::WriteShellLinkFile(path.c_str(), target, u"old"), 0u);
  }
  std::pair<std::u16string, std::u16string> ReadLink(const std::u16string& path) {
    std::u16string target, description;
    EXPECT_EQ(win32::ReadShellLinkFile(path.c_str(), &target, &description), 0u);
    return {target, description};
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void ChangeLocale(const char* from, const char* to) {
    product_platform::FireEvent(bus[ILocaleChangedEvent::iid], &ILocaleChangedEvent::OnLocaleChanged,
                                oru::string8_t(from), oru::string8_t(to));
  }

  oru::test::TempFolder root;
  win32::ScopedDriveRoot drive{u'C', root.path()};
  oru::test::TempFolder registry_folder;
  oru::objptr_t<oru_host::RegistryStorageFactory> registry_factory =
      oru_host::RegistryStorageFactory::Create(win32::SqliteRegistry::Open(registry_folder.path()));
  oru::objptr_t<oru::IStorage> shortcuts;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {ILocaleChangedEvent::iid}};
  oru::objptr_t<oru_host::CultureConverterFactory> cultures = oru_host::CultureConverterFactory::Create();
  oru::objptr_t<ipm::ICultureConverter> converter;
  oru::test::LocalizationManagerDouble manager;
  ResolverDouble resolver;
  LocaleDouble locale;
  LocalizationShortcut* logic = nullptr;
};

TEST_F(LocalizationShortcutTest, ALocaleChangeRenamesRetargetsAndRecordsEachShortcut) {
  Link(u"C:\\Menu\\Product\\Launch.lnk", u"C:\\Program Files\\P\\Doc\\Manual\\en-US\\help.pdf");
  Link(u"C:\\Menu\\Product\\Other.lnk", u"C:\\Program Files\\P\\Doc\\Manual\\en-US\\help.pdf");
  Touch("Elsewhere/Launch.lnk");
  std::filesystem::create_directory_symlink(Native("Elsewhere"), Native("Menu/Product/Linked"));
  Touch("Program Files/P/Doc/Manual/de/help.pdf");

  ChangeLocale("en-US", "de-DE");

  EXPECT_FALSE(std::filesystem::exists(Native("Menu/Product")));
  const auto [target, description] = ReadLink(u"C:\\Menu\\Produkt\\Starten.lnk");
  EXPECT_EQ(target, u"C:\\Program Files\\P\\Doc\\Manual\\de\\help.pdf");
  EXPECT_EQ(description, u"Startet Ztr");
  EXPECT_EQ(Recorded("LaunchShortcutName"), u"Starten");
  EXPECT_EQ(Recorded("StartMenuFolderName"), u"Produkt");
  EXPECT_EQ(ReadLink(u"C:\\Menu\\Produkt\\Other.lnk").second, u"old") << "an unrecorded file stays as it was";
  EXPECT_EQ(Read(Native("Elsewhere/Launch.lnk")), "x") << "nothing behind a link is touched";
  EXPECT_EQ(Read(Native("Program Files/P/mv_de-DE.url")), "[InternetShortcut]\r\nURL=https://example.test/de?q=\xC3\xA4");
}

TEST_F(LocalizationShortcutTest, TheLanguageFolderIsTheFirstOfTheLocaleAndItsShorterFormsThatExists) {
  Text(u"shortcuts", u"LaunchShortcutName", u"Launch");
  Text(u"shortcuts", u"StartMenuFolderName", u"Product");
  const struct {
    const char* existing;  // language folder made, or null
    const char* locale;
    const char16_t* expected;
  } cases[] = {
      {"zh", "zh-Hant-TW", u"C:\\Program Files\\P\\DOC\\Manual\\zh\\help.pdf"},
      {"zh-Hant", "zh-Hant-TW", u"C:\\Program Files\\P\\DOC\\Manual\\zh-Hant\\help.pdf"},
      {"de-DE", "de-DE", u"C:\\Program Files\\P\\DOC\\Manual\\de-DE\\help.pdf"},
      {nullptr, "fr-FR", u"C:\\Program Files\\P\\DOC\\Manual\\en-US\\help.pdf"},  // none: the old target stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::filesystem::remove_all(Native("Program Files/P/DOC"));
    if (c.existing != nullptr) Touch(std::string("Program Files/P/DOC/Manual/") + c.existing + "/help.pdf");
    Link(u"C:\\Menu\\Product\\Launch.lnk", u"C:\\Program Files\\P\\DOC\\Manual\\en-US\\help.pdf");
    ChangeLocale("en-US", c.locale);
    const auto [target, description] = ReadLink(u"C:\\Menu\\Product\\Launch.lnk");
    EXPECT_EQ(target, c.expected);
    EXPECT_EQ(description, u"Startet Ztr") << "described and saved either way";
    EXPECT_EQ(Recorded("LaunchShortcutName"), u"Launch") << "the same name is written back";
  }
}

TEST_F(LocalizationShortcutTest, AWebLinkTargetGoesToTheNewLocalesFileWhichReplacesAnOlderOne) {
  Record("WebLinkShortcutName", u"Web");
  Text(u"shortcuts", u"WebLinkShortcutName", u"Netz");
  Link(u"C:\\Menu\\Product\\Web.lnk", u"C:\\Program Files\\P\\mv_en-US.url");
  std::ofstream(Native("Program Files/P/mv_de-DE.url")) << "[InternetShortcut]\r\nURL=https://a.much.longer.address.test/old\r\n";
  std::ofstream(Native("Program Files/P/mv_en-US.url")) << "english";

  ChangeLocale("en-US", "de-DE");

  EXPECT_EQ(ReadLink(u"C:\\Menu\\Produkt\\Netz.lnk").first, u"C:\\Program Files\\P\\mv_de-DE.url");
  EXPECT_EQ(Read(Native("Program Files/P/mv_de-DE.url")), "[InternetShortcut]\r\nURL=https://example.test/de?q=\xC3\xA4");
  EXPECT_EQ(Read(Native("Program Files/P/mv_en-US.url")), "english");
}

TEST_F(LocalizationShortcutTest, ARenameOntoAnExistingNameKeepsTheRecordedName) {
  Text(u"shortcuts", u"StartMenuFolderName", u"Product");
  Link(u"C:\\Menu\\Product\\Launch.lnk", u"C:\\Program Files\\P\\ztr.exe");
  Touch("Menu/Product/Starten.lnk");
  Touch("Program Files/P/ztr.exe");

  ChangeLocale("en-US", "de-DE");

  EXPECT_EQ(Recorded("LaunchShortcutName"), u"Launch");
  EXPECT_EQ(Read(Native("Menu/Product/Starten.lnk")), "x");
  EXPECT_EQ(ReadLink(u"C:\\Menu\\Product\\Launch.lnk").first, u"C:\\Program Files\\P\\ztr.exe");
  EXPECT_EQ(setting.CountContaining("Copy 'C:\\Menu\\Product\\Launch.lnk' to 'C:\\Menu\\Product\\Starten.lnk' rc = 0x80010105"), 1u)
      << "the copy refuses an existing target";
}

TEST_F(LocalizationShortcutTest, LocalizedNamesThatAreNoPlainNamesAreSkipped) {
  Link(u"C:\\Menu\\Product\\Launch.lnk", u"C:\\Program Files\\P\\ztr.exe");
  for (const std::u16string bad : {u"..\\..\\Startup\\evil", u"a/b", u"x:y", u"tab\tname", u"what?", u"..", u"a<b"}) {
    SCOPED_TRACE(oru::text::Utf16ToMultiByte(bad.data(), bad.data() + bad.size()).c_str());
    Text(u"shortcuts", u"LaunchShortcutName", bad);
    Text(u"shortcuts", u"StartMenuFolderName", bad);
    ChangeLocale("en-US", "de-DE");
    EXPECT_TRUE(std::filesystem::exists(Native("Menu/Product/Launch.lnk")));
    EXPECT_EQ(Recorded("LaunchShortcutName"), u"Launch");
    EXPECT_EQ(Recorded("StartMenuFolderName"), u"Product");
  }
  EXPECT_EQ(std::filesystem::directory_iterator(Native("Menu")) == std::filesystem::directory_iterator(), false);
  EXPECT_FALSE(std::filesystem::exists(Native("Startup")));
  EXPECT_EQ(setting.CountContaining("Localized name is not a file name, shortcut skipped: LaunchShortcutName"), 7u);
}

TEST_F(LocalizationShortcutTest, COMIsTakenAsTheThreadHasItOrTheChangeIsSkipped) {
  Link(u"C:\\Menu\\Product\\Launch.lnk", u"C:\\Program Files\\P\\ztr.exe");
  {
    const win32::ScopedCallFailure refused("CoInitializeEx", 0x80004005);
    ChangeLocale("en-US", "de-DE");
  }
  EXPECT_EQ(Recorded("LaunchShortcutName"), u"Launch");
  EXPECT_EQ(setting.CountContaining("CoInitialize return error code"), 1u);

  ASSERT_EQ(win32::CoInitializeEx(nullptr, win32::COINIT_MULTITHREADED), 0);
  ChangeLocale("en-US", "de-DE");
  EXPECT_EQ(Recorded("LaunchShortcutName"), u"Starten") << "another apartment is accepted";
  EXPECT_EQ(win32::CoInitializeEx(nullptr, win32::COINIT_MULTITHREADED), win32::S_FALSE)
      << "the thread's own initialisation was not undone";
  win32::CoUninitialize();
  win32::CoUninitialize();
}

TEST_F(LocalizationShortcutTest, TheCurrentLocalesTextsOfAShortcut) {
  ILocalizedShortcuts* shortcuts_interface = logic;
  LocalizedShortcutInfo info;
  EXPECT_EQ(shortcuts_interface->GetLocalizedShortcut(oru::string8_t("LaunchShortcut"), &info), 0);
  EXPECT_EQ(std::string(info.nameKey.view()), "LaunchShortcutName");
  EXPECT_EQ(std::u16string(info.localizedName.view()), u"Starten");
  EXPECT_EQ(std::u16string(info.localizedDescription.view()), u"Startet Ztr");
  EXPECT_EQ(shortcuts_interface->GetLocalizedShortcut(oru::string8_t("LaunchShortcut"), &info), 0);
  EXPECT_EQ(manager.LocalizerRequests(u"shortcuts"), 2u) << "asked anew each time";
  EXPECT_EQ(shortcuts_interface->GetLocalizedShortcut(oru::string8_t("UninstallShortcut"), &info),
            static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(setting.CountContaining("Localized name for shortcut 'UninstallShortcutName' not found"), 1u);
}

}  // namespace
}  // namespace edition
