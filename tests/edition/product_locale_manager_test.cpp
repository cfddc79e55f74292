/*
 * Checks how the locale manager changes the product's locale and how it looks up localized texts.
 * A change is fitted to the offered locales, written to the environment key in the registry, taken
 * into memory and announced to sinks, and a failing step stops the ones after it. Text lookups go
 * through a localization manager double that counts requests, which makes the manager's cache
 * visible. The fixture builds all services first, and Make creates the logic only after the
 * environment variables are set. Each test therefore has to call Make before it uses an interface.
 */
#include "edition/product_locale_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/lifecycle/product_info.h"
#include "doubles/fake_environment.h"
#include "doubles/localization_doubles.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/variant.h"
#include "win32/registry/sqlite_registry.h"

namespace edition {
namespace {

using product_platform::EventsDispatcher;
using product_platform::FiringIdOf;
using product_platform::test::LocatorAnswer;

// Returned when a request fits none of the offered locales.
constexpr oru::result_t kUnexpected = oru::MakeResult(0x80000040);
// Returned when the environment key does not exist in the registry.
constexpr oru::result_t kKeyMissing = oru::MakeResult(0x80010102);

std::string Text(const oru::string8_t& s) { return std::string(s.view()); }
std::u16string Text(const oru::string16_t& s) { return std::u16string(s.view()); }

std::vector<std::string> Texts(const oru::vector_t<oru::string8_t>& list) {
  std::vector<std::string> texts;
  for (const oru::string8_t& item : list) texts.push_back(Text(item));
  return texts;
}

// Answers only the product type. The "vant" given here becomes part of the key
// "ProductName_vant_Full" under which the product name is looked up.
class TypeProvider final : public oru::UncountedObjectImpl<IProductInformationProvider> {
 public:
  oru::result_t GetProductType(oru::string16_t& type) override {
    type = oru::string16_t(u"vant");
    return oru::sOk;
  }
  oru::result_t GetProductName(oru::string16_t&) override { return oru::eNotImplemented; }
  oru::result_t GetProductVersion(oru::string16_t&) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}
};

// The lock is needed because one test changes the locale from two threads, and the event may
// arrive on either.
class LocaleSink final : public oru::UncountedObjectImpl<ILocaleChangedEvent> {
 public:
  void OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(Text(old_locale), Text(new_locale));
  }
  std::vector<std::pair<std::string, std::string>> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

class ProductLocaleManagerTest : public ::testing::Test {
 protected:
  // Leaves `logic` empty. The sink is subscribed here, so it also sees the first change that a
  // test makes.
  ProductLocaleManagerTest() {
    setting.core.Provide(IProductInformationProvider::iid, &provider);
    setting.locator.Provide(oru::IRegistryStorageFactory::iid, registry.get());
    void* raw = nullptr;
    EXPECT_EQ(cultures->CreateInstance(nullptr, ipm::ICultureConverter::iid, &raw), oru::sOk);
    // Takes over the reference that CreateInstance returned in `raw`.
    converter.attach(static_cast<ipm::ICultureConverter*>(raw));
    setting.locator.Provide(ipm::ICultureConverter::iid, converter.get());
    setting.locator.Provide(ILocalizationManager::iid, &manager);
    setting.locator.Provide(FiringIdOf(ILocaleChangedEvent::iid), &firing);
    dispatcher->Subscribe(&sink);
  }
  // Lets the logic go while the services and doubles it was given still exist.
  ~ProductLocaleManagerTest() override { logic.reset(); }

  static std::string EnvironmentPath() {
    return "HKLM\\" + Text(oru::text::Utf16ToMultiByte(platform::ProductInfo::GetInstance().GetEnvironmentKey()));
  }
  // Tests call this when SetLocale is to succeed, because the manager does not make a missing key
  // itself. The last argument is 1 here to make the key, while Stored passes 0 to look without
  // making it.
  void CreateEnvironmentKey() {
    oru::objptr_t<oru::IStorage> root;
    ASSERT_EQ(registry->CreateRegistryStorage(EnvironmentPath().c_str(), root.put(), 1), oru::sOk);
  }
  // The stored "Localization", or "<none>".
  std::string Stored() {
    oru::objptr_t<oru::IStorage> root;
    if (registry->CreateRegistryStorage(EnvironmentPath().c_str(), root.put(), 0) < 0) return "<no key>";
    oru::variant_t value;
    if (root->GetValue("Localization", &value, 0) < 0) return "<none>";
    // Accepts both string kinds, so the tests do not depend on the width in which the value was
    // stored.
    if (value.tag() == oru::variant_t::kString16) return Text(oru::text::Utf16ToMultiByte(value.get<oru::string16_t>()));
    if (value.tag() == oru::variant_t::kString8) return Text(value.get<oru::string8_t>());
    return "<other>";
  }

  // The variables are set before the manager is constructed. Attaching replaces an earlier
  // manager, so a test can call this again for a new start.
  ProductLocaleManager* Make(const std::u16string& current, const std::u16string& offered) {
    environment.SetVariable(u"Localization", current);
    environment.SetVariable(u"LocalizationList", offered);
    logic.attach(new ProductLocaleManager(setting.context));
    return logic.get();
  }
  // The three accessors give the same object through its different interfaces, and all return null
  // until Make has run.
  IProductLocalizer* Localizer() { return logic.get(); }
  IProductLocaleSetter* Setter() { return logic.get(); }
  IProductLocaleProvider* LocaleProvider() { return logic.get(); }

  // Declared before the registry that is opened inside it, so the folder is removed after the
  // registry has been let go.
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicSetting<product_platform::test::LogicTestCore> setting{nullptr, &environment};
  TypeProvider provider;
  oru::objptr_t<oru_host::RegistryStorageFactory> registry =
      oru_host::RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
  oru::objptr_t<oru_host::CultureConverterFactory> cultures = oru_host::CultureConverterFactory::Create();
  oru::objptr_t<ipm::ICultureConverter> converter;
  oru::test::LocalizationManagerDouble manager;
  LocaleSink sink;  // outlives the dispatcher that holds it
  oru::objptr_t<EventsDispatcher> dispatcher = EventsDispatcher::Create();
  LocatorAnswer firing{FiringIdOf(ILocaleChangedEvent::iid), dispatcher->AsInterface()};
  oru::objptr_t<ProductLocaleManager> logic;
};

TEST(ProductLocaleManagerRecordTest, NamesTheLogicItsInterfacesAndItsEvent) {
  const bl_lib::LogicRegistration& r = kProductLocaleManagerRegistration;
  EXPECT_EQ(r.clsid, 0xB6C459C5u);
  // Required and published ids are compared as whole lists, while for the fired events only the
  // start of the list is checked.
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0xBE583ADC}));
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xB89061A1, 0x65374A0B, 0xB734B253}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.firedEvents), bl_test::Ids{0xE6880988}));
  EXPECT_NE(r.creator, nullptr);
}

TEST_F(ProductLocaleManagerTest, SetLocaleFixesStoresAndAnnounces) {
  EXPECT_EQ(EnvironmentPath(), "HKLM\\Software\\MorvaneLab\\ZTR21.3\\environment");
  struct Case {
    const char16_t* current;
    const char16_t* offered;
    const char* request;
    oru::result_t result;
    const char* locale;
    const char* stored;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // "en" is not offered but finds "en-US" through the language, and "en-GB" falls back to "en" in
  // the same way. "EN-US" finds nothing, so letter case counts. Asking for the current locale
  // succeeds without storing or announcing anything. A refused request leaves locale, registry and
  // events as they were.
  const Case cases[] = {
      {u"de-DE", u"en-US;de-DE", "en", oru::sOk, "en-US", "en-US", {{"de-DE", "en-US"}}},
      {u"en-US", u"en-US;de-DE", "en-US", oru::sOk, "en-US", "<none>", {}},
      {u"de", u"en;de", "en-GB", oru::sOk, "en", "en", {{"de", "en"}}},
      {u"de-DE", u"en-US", "EN-US", kUnexpected, "de-DE", "<none>", {}},
      // An empty offered item fits no request.
      {u"de-DE", u"en-US;", "fr", kUnexpected, "de-DE", "<none>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each case over a registry of its own.
    logic.reset();
    // Events and traces of the case before would otherwise be counted again in this one.
    sink.Clear();
    setting.tracer.ClearRecords();
    oru::test::TempFolder case_folder;
    registry = oru_host::RegistryStorageFactory::Create(win32::SqliteRegistry::Open(case_folder.path()));
    // The assignment above let go of the previous factory, so the locator must be given the new
    // one before the manager looks it up.
    setting.locator.Provide(oru::IRegistryStorageFactory::iid, registry.get());
    CreateEnvironmentKey();
    Make(c.current, c.offered);
    EXPECT_EQ(Setter()->SetLocale(oru::string8_t(c.request)), c.result);
    EXPECT_EQ(Text(Localizer()->GetLocale()), c.locale);
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_EQ(sink.Events(), c.events);
    // The rejected fit is traced once, and the successful cases must not leave this line at all.
    EXPECT_EQ(setting.CountContaining("FixLocale(newLocale)"), c.result == kUnexpected ? 1u : 0u);
    // The new locale is traced only when it really changed, so the case that asks for the current
    // one is left out.
    if (c.result == oru::sOk && !c.events.empty()) {
      EXPECT_EQ(setting.CountContaining(std::string("New service localization: ") + c.locale), 1u);
    }
  }
}

TEST_F(ProductLocaleManagerTest, AMissingEnvironmentKeyFailsWithBothTracesAndNoEvent) {
  // The key is deliberately not created, so the request fits an offered locale but cannot be
  // stored.
  Make(u"de-DE", u"en-US;de-DE");
  EXPECT_EQ(Setter()->SetLocale(oru::string8_t("en-US")), kKeyMissing);
  // Memory still holds the old locale, so the registry is written first and the rest follows only
  // if that worked.
  EXPECT_EQ(Text(Localizer()->GetLocale()), "de-DE");
  // One failure leaves two traces: one from the step that opens the key and one from its caller.
  EXPECT_EQ(setting.CountContaining("storageFactory->CreateRegistryStorage(environmentKey.c_str()"), 1u);
  EXPECT_EQ(setting.CountContaining("WriteLocalizationToEnvironment(newLocale)"), 1u);
  EXPECT_TRUE(sink.Events().empty());
}

TEST_F(ProductLocaleManagerTest, OfferedLocalesKeepEmptyItemsAndAutoLocalizationDefaultsToOn) {
  Make(u"en-US", u"en-US;;de-DE;");
  // Splitting at the semicolons gives four pieces, but three items are expected: none between the
  // two locales, and one empty item at the end.
  EXPECT_EQ(Texts(Localizer()->GetLocalizationList()), (std::vector<std::string>{"en-US", "de-DE", ""}));
  oru::vector_t<oru::string8_t> list;
  // Shows that the list is replaced and not added to, since "stale" must be gone afterwards.
  list.push_back(oru::string8_t("stale"));
  EXPECT_EQ(LocaleProvider()->GetLocalizationList(&list), oru::sOk);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"en-US", "de-DE", ""}));
  oru::string8_t locale;
  EXPECT_EQ(LocaleProvider()->GetLocale(&locale), oru::sOk);
  EXPECT_EQ(Text(locale), "en-US");

  // The variable is not set yet, and that counts as on. So does "1", while "yes" answers sFalse.
  // The same manager sees each new value, so the variable is read on every call.
  EXPECT_EQ(LocaleProvider()->IsLocalizationAuto(), oru::sOk);
  environment.SetVariable(u"LocalizationAuto", u"1");
  EXPECT_EQ(LocaleProvider()->IsLocalizationAuto(), oru::sOk);
  environment.SetVariable(u"LocalizationAuto", u"yes");
  EXPECT_EQ(LocaleProvider()->IsLocalizationAuto(), oru::sFalse);
}

TEST_F(ProductLocaleManagerTest, ConcurrentChangesAgreeInRegistryMemoryAndEvents) {
  CreateEnvironmentKey();
  // The start locale is neither of the two requests, so both threads make a real change and two
  // events must come, whichever runs first.
  Make(u"fr-FR", u"en-US;de-DE");
  std::thread first([this] { EXPECT_EQ(Setter()->SetLocale(oru::string8_t("en-US")), oru::sOk); });
  std::thread second([this] { EXPECT_EQ(Setter()->SetLocale(oru::string8_t("de-DE")), oru::sOk); });
  first.join();
  second.join();
  // Whoever came last must have won in both places. If storing and taking over were not one step,
  // the registry could keep one locale and memory the other.
  EXPECT_EQ(Stored(), Text(Localizer()->GetLocale()));
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "fr-FR");
  // The events must form a chain. If en-US came first, they are fr-FR to en-US and then en-US to
  // de-DE.
  EXPECT_EQ(events[1].first, events[0].second);
  EXPECT_EQ(events[1].second, Text(Localizer()->GetLocale()));
}

TEST_F(ProductLocaleManagerTest, KeysFollowTheScopeThenTheKeyRule) {
  Make(u"en-US", u"en-US");
  manager.SetString(u"wexkrnl", u"Known", u"Bekannt");
  struct Case {
    const char* key;
    std::u16string text;
  };
  // "Known" is found in the scope. The other two are not: "Foo" comes back as its own text, while
  // "WEXFoo" gives an empty one.
  for (const Case& c : {Case{"Known", u"Bekannt"}, Case{"Foo", u"Foo"}, Case{"WEXFoo", u""}}) {
    EXPECT_EQ(Text(Localizer()->GetLocalizedString(c.key, 0)), c.text) << c.key;
  }
  // Three lookups made one request for the localizer, so it is kept after the first.
  EXPECT_EQ(manager.LocalizerRequests(u"wexkrnl"), 1u);
  // The culture asked for is the country part, so "en-US" gives "US".
  EXPECT_EQ(manager.Cultures(), std::vector<std::string>{"US"});
  EXPECT_THROW(Localizer()->GetLocalizedString(nullptr, 0), oru::CheckFailedException);
}

TEST_F(ProductLocaleManagerTest, AFailingScopeIsTracedThenTheKeyRuleApplies) {
  Make(u"en-US", u"en-US");
  manager.FailScope(u"wexkrnl", oru::MakeResult(0x80000008));
  EXPECT_EQ(Text(Localizer()->GetLocalizedString("Foo", 0)), u"Foo");
  EXPECT_EQ(Text(Localizer()->GetLocalizedString("WEXFoo", 0)), u"");
  // One line for each lookup, so a failed scope is tried and traced again and not remembered.
  EXPECT_EQ(setting.Lines(300).size(), 2u);
}

TEST_F(ProductLocaleManagerTest, ProductNameComesFromTheCommonScopeOrTheDefault) {
  Make(u"en-US", u"en-US");
  // The middle of the key is the type that TypeProvider answers.
  manager.SetString(u"common", u"ProductName_vant_Full", u"Vant Full Name");
  EXPECT_EQ(Text(Localizer()->GetLocalizedString("$ProductName", 0)), u"Vant Full Name");
  EXPECT_EQ(Text(Localizer()->GetLocalizedString("ProductNameDetailed", 0)), u"Vant Full Name");
  manager.RemoveString(u"common", u"ProductName_vant_Full");
  // The removed text is missed at the very next lookup, so a product name found earlier is not
  // kept.
  EXPECT_EQ(Text(Localizer()->GetLocalizedString("ProductNameDetailed", 0)), kDefaultProductName);
  EXPECT_EQ(setting.CountContaining("ProductName unknown - set to TRQ"), 1u);
}

TEST_F(ProductLocaleManagerTest, OnlyAnEffectiveChangeEmptiesTheLocalizerCache) {
  CreateEnvironmentKey();
  Make(u"en-US", u"en-US;de-DE");
  Localizer()->GetLocalizedString("Foo", 0);
  // Succeeds but changes nothing, so the cached localizer must survive and the count below stays
  // at 1.
  ASSERT_EQ(Setter()->SetLocale(oru::string8_t("en-US")), oru::sOk);
  Localizer()->GetLocalizedString("Foo", 0);
  EXPECT_EQ(manager.LocalizerRequests(u"wexkrnl"), 1u);
  // A real change. The cached localizer belongs to the old culture and would go on giving its
  // texts, so the next lookup has to request a new one.
  ASSERT_EQ(Setter()->SetLocale(oru::string8_t("de-DE")), oru::sOk);
  Localizer()->GetLocalizedString("Foo", 0);
  EXPECT_EQ(manager.LocalizerRequests(u"wexkrnl"), 2u);
  // One culture for each request, in order: "US" from the first lookup and "DE" after the change.
  EXPECT_EQ(manager.Cultures(), (std::vector<std::string>{"US", "DE"}));
}

}  // namespace
}  // namespace edition
