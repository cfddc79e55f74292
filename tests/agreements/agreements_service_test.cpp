#include "agreements/agreements_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agreements/agreement_finder.h"
#include "agreements/agreement_texts.h"
#include "core/lifecycle/product_info.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/scripted_agreements_manager.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/variant.h"
#include "win32/files/files.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/system/clock.h"

namespace {

using agreements::AcceptanceFact;
using agreements::Agreement;
using agreements::AgreementFilter;
using agreements::AgreementsService;
using oru::objptr_t;
using oru::test::ScriptedAgreementsManager;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);
constexpr oru::result_t kInvalidArgument = oru::MakeResult(0x80000046);
constexpr oru::result_t kTypeMismatch = oru::MakeResult(0x8000005D);

Agreement Make(const char* id, const char* version, const char* kind = "Explicit") {
  Agreement a;
  a.id = oru::string8_t(id);
  a.version = oru::string8_t(version);
  a.kind = oru::string8_t(kind);
  return a;
}

AcceptanceFact Fact(const char* id, bool accepted, uint64_t date = 0, const char* version = "") {
  AcceptanceFact f;
  f.agreementId = oru::string8_t(id);
  f.accepted = accepted;
  f.factModiticationDate = date;
  f.version = oru::string8_t(version);
  return f;
}

std::string Text(const oru::string8_t& s) { return std::string(s.view()); }
std::u16string Text(const oru::string16_t& s) { return std::u16string(s.view()); }

class AgreementsServiceTest : public testing::Test {
 protected:
  AgreementsServiceTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    locator.Provide(oru::IRegistryStorageFactory::iid, registry.get());
    locator.Provide(IEnvironment::iid, &environment);
    manager.agreements = {Make("Eula", "1.0"), Make("Privacy", "2"), Make("MarketingNews", "1", "implicit")};
  }
  ~AgreementsServiceTest() override {
    service.reset();
  }

  AgreementsService* Service() {
    if (!service) {
      AgreementsService* made = nullptr;
      EXPECT_EQ(oru::CreateLocatorObject(&locator, &made), oru::sOk);
      service.attach(made);
    }
    return service.get();
  }

  static std::string CopyPath() {
    return "hklm\\" + Text(oru::text::Utf16ToMultiByte(platform::ProductInfo::GetInstance().GetDataKey()));
  }
  // The agreement's node of the copy, made when missing.
  objptr_t<oru::IStorage> Node(const char* id) {
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(registry->CreateRegistryStorage(CopyPath().c_str(), root.put(), 1), oru::sOk);
    objptr_t<oru::IStorage> node;
    EXPECT_EQ(root->CreateChild((std::string("Agreements\\") + id).c_str(), node.put()), oru::sOk);
    return node;
  }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines())
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    return false;
  }

  oru::test::TempFolder folder;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  ScriptedAgreementsManager manager;
  oru::test::FakeEnvironment environment;
  objptr_t<oru_host::RegistryStorageFactory> registry =
      oru_host::RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
  objptr_t<AgreementsService> service;
};

TEST_F(AgreementsServiceTest, SavedFactsAreWrittenWithTimeAndVersionAndRestoredAsTheyWere) {
  ASSERT_EQ(Service()->SaveAcceptanceFact(Fact("Eula", true)), oru::sOk);
  EXPECT_TRUE(Traced(700, "Schedule register agreement Eula with accepted yes"));
  clock.Advance(5000);
  const uint64_t second_time = clock.SystemTimeAsFileTime();
  ASSERT_EQ(Service()->SaveAcceptanceFact(Fact("Eula", true)), oru::sOk);

  objptr_t<oru::IStorage> node = Node("Eula");
  uint32_t accepted = 7;
  oru::variant_t accepted_value = oru::variant_t::reference(&accepted);
  ASSERT_EQ(node->GetValue("Accepted", &accepted_value, 0), oru::sOk);
  EXPECT_EQ(accepted, 1u);
  oru::string16_t time;
  oru::variant_t time_value = oru::variant_t::reference(&time);
  ASSERT_EQ(node->GetValue("ModificationTime", &time_value, 0), oru::sOk);
  EXPECT_EQ(Text(oru::text::Utf16ToMultiByte(time)), std::to_string(second_time));
  oru::string16_t version;
  oru::variant_t version_value = oru::variant_t::reference(&version);
  ASSERT_EQ(node->GetValue("Version", &version_value, 0), oru::sOk);
  EXPECT_EQ(Text(version), u"1.0");

  ASSERT_EQ(Service()->RestoreAcceptanceFacts(), oru::sOk);
  const auto registered = manager.Registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(Text(registered[0].agreementId), "Eula");
  EXPECT_TRUE(registered[0].accepted);
  EXPECT_EQ(registered[0].factModiticationDate, second_time);
  EXPECT_EQ(Text(registered[0].version), "1.0");
  EXPECT_TRUE(Traced(700, "Can't get agreement id storage for Privacy"));
}

TEST_F(AgreementsServiceTest, ASavedFactKeepsItsOwnVersion) {
  ASSERT_EQ(Service()->SaveAcceptanceFact(Fact("Eula", false, 0, "0.9")), oru::sOk);
  EXPECT_TRUE(Traced(700, "Schedule register agreement Eula with accepted no"));
  oru::string16_t version;
  oru::variant_t version_value = oru::variant_t::reference(&version);
  ASSERT_EQ(Node("Eula")->GetValue("Version", &version_value, 0), oru::sOk);
  EXPECT_EQ(Text(version), u"0.9");
}

// Each copy of "Eula" below is followed by a sound copy of "Privacy".
TEST_F(AgreementsServiceTest, RestoreSkipsIncompleteOrOutdatedCopiesAndStopsAtAMistypedValue) {
  struct Case {
    const char* name;
    bool write_time;
    const char* version;  // null: none
    bool accepted_as_text;
    oru::result_t result;
    std::vector<std::string> registered;
    const char* trace;
  };
  const Case cases[] = {
      {"no time", false, nullptr, false, oru::sOk, {"Privacy"}, "Can't get agreement id storage"},
      {"version no longer defined", true, "0.5", false, oru::sOk, {"Privacy"}, "is no longer defined"},
      {"auxiliary version", true, "0.9", false, oru::sOk, {"Eula/0.9", "Privacy"}, "Set agreement fact for 'Eula'"},
      {"no version", true, nullptr, false, oru::sOk, {"Eula/", "Privacy"}, "version - []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer.ClearRecords();
    ScriptedAgreementsManager fresh;
    fresh.agreements = manager.agreements;
    fresh.auxiliary = {Make("Eula", "0.9")};
    locator.Provide(licensing::agreements::IAgreementsManager::iid, &fresh);
    service.reset();
    objptr_t<oru::IStorage> root;
    ASSERT_EQ(registry->CreateRegistryStorage(CopyPath().c_str(), root.put(), 1), oru::sOk);
    root->RemoveChild("Agreements");
    {
      objptr_t<oru::IStorage> eula = Node("Eula");
      eula->SetValue("Accepted", c.accepted_as_text ? oru::variant_t(oru::string8_t("1")) : oru::variant_t(true), 0);
      if (c.write_time) eula->SetValue("ModificationTime", oru::variant_t(oru::string8_t("132539328000000000")), 0);
      if (c.version != nullptr) eula->SetValue("Version", oru::variant_t(oru::string8_t(c.version)), 0);
      objptr_t<oru::IStorage> privacy = Node("Privacy");
      privacy->SetValue("Accepted", oru::variant_t(false), 0);
      privacy->SetValue("ModificationTime", oru::variant_t(oru::string8_t("5")), 0);
      privacy->SetValue("Version", oru::variant_t(oru::string8_t("2")), 0);
    }
    EXPECT_EQ(Service()->RestoreAcceptanceFacts(), c.result);
    std::vector<std::string> got;
    for (const auto& f : fresh.Registered()) {
      got.push_back(f.agreementId.view() == "Eula" ? "Eula/" + Text(f.version) : Text(f.agreementId));
    }
    EXPECT_EQ(got, c.registered);
    EXPECT_TRUE(Traced(700, c.trace));
    service.reset();
  }
}

TEST_F(AgreementsServiceTest, AnAcceptedValueStoredAsTextEndsTheRestoreKeepingEarlierFacts) {
  {
    objptr_t<oru::IStorage> privacy = Node("Eula");
    privacy->SetValue("Accepted", oru::variant_t(true), 0);
    privacy->SetValue("ModificationTime", oru::variant_t(oru::string8_t("9")), 0);
    objptr_t<oru::IStorage> eula = Node("Privacy");
    eula->SetValue("Accepted", oru::variant_t(oru::string8_t("yes")), 0);
    eula->SetValue("ModificationTime", oru::variant_t(oru::string8_t("9")), 0);
  }
  EXPECT_EQ(Service()->RestoreAcceptanceFacts(), kTypeMismatch);
  const auto registered = manager.Registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(Text(registered[0].agreementId), "Eula");
  EXPECT_EQ(registered[0].factModiticationDate, 9u);
}

TEST_F(AgreementsServiceTest, WithoutExplicitAgreementsTheFirstRestoreIsNotFoundAndTheNextNothing) {
  manager.agreements = {Make("MarketingNews", "1", "implicit")};
  Node("MarketingNews")->SetValue("Accepted", oru::variant_t(true), 0);
  EXPECT_EQ(Service()->RestoreAcceptanceFacts(), kNotFound);
  EXPECT_TRUE(Traced(300, "There is no explicit agreements"));
  EXPECT_EQ(Service()->RestoreAcceptanceFacts(), oru::sOk);
  EXPECT_TRUE(manager.Registered().empty());
}

TEST_F(AgreementsServiceTest, AnUnopenableCopyGivesItsCode) {
  EXPECT_EQ(Service()->RestoreAcceptanceFacts(), oru::MakeResult(0x80010102));
  locator.Provide(oru::IRegistryStorageFactory::iid, nullptr);
  EXPECT_EQ(Service()->SaveAcceptanceFact(Fact("Eula", true)), oru::MakeResult(0x80000001));
  EXPECT_TRUE(manager.Registered().empty());
}

TEST_F(AgreementsServiceTest, TheFinderSearchesByIdByLatestAcceptedVersionAndByVersion) {
  manager.agreements = {Make("Eula", "2.0"), Make("Eula", "3.0"), Make("Privacy", "1")};
  manager.auxiliary = {Make("Eula", "1.0")};
  manager.facts = {Fact("Eula", true, 10, "1.0"), Fact("Eula", true, 20, "2.0"), Fact("Eula", true, 20, "3.0"),
                   Fact("Eula", false, 30, "2.0"), Fact("Privacy", false, 5, "1")};
  struct Case {
    const char* name;
    uint32_t type;
    const char* id;
    std::optional<const char*> version;
    oru::result_t result;
    const char* found_version;
    const char* trace;
  };
  const Case cases[] = {
      {"by id: the first", 0, "Eula", std::nullopt, oru::sOk, "2.0", nullptr},
      {"by id: unknown", 0, "Nope", std::nullopt, kNotFound, nullptr, nullptr},
      {"latest accepted: equal times, the later wins", 1, "Eula", std::nullopt, oru::sOk, "3.0", nullptr},
      {"latest accepted: none accepted", 1, "Privacy", std::nullopt, kNotFound, nullptr, nullptr},
      {"by version", 2, "Eula", "3.0", oru::sOk, "3.0", nullptr},
      {"by version: auxiliary", 2, "Eula", "1.0", oru::sOk, "1.0", nullptr},
      {"by version: unknown", 2, "Eula", "9", kNotFound, nullptr, nullptr},
      {"by version: none given", 2, "Eula", std::nullopt, kInvalidArgument, nullptr, "Argument 'filter.version' is empty"},
      {"unknown type", 5, "Eula", std::nullopt, kInvalidArgument, nullptr, "Unexpected value 'type': 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer.ClearRecords();
    AgreementFilter filter;
    filter.type = c.type;
    filter.id = oru::string8_t(c.id);
    if (c.version) filter.version = oru::string8_t(*c.version);
    Agreement found;
    EXPECT_EQ(agreements::AgreementFinder(&manager, &tracer).TryFind(filter, found), c.result);
    if (c.found_version != nullptr) {
      EXPECT_EQ(Text(found.version), c.found_version);
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(300, c.trace));
    }
  }
  manager.Fail(ScriptedAgreementsManager::kGetAgreements, oru::MakeResult(0x80000040));
  AgreementFilter filter;
  filter.id = oru::string8_t("Eula");
  Agreement found;
  EXPECT_EQ(agreements::AgreementFinder(&manager, &tracer).TryFind(filter, found), oru::MakeResult(0x80000040));
}

TEST_F(AgreementsServiceTest, QuestionsAndActionsByAgreementId) {
  using licensing::agreements::AcceptanceFactInfo;
  const auto info = [](const char* id, uint32_t state) {
    AcceptanceFactInfo i;
    i.id = oru::string8_t(id);
    i.state = state;
    return i;
  };
  manager.infos = {info("Eula", licensing::agreements::Rejected), info("Privacy", licensing::agreements::Accepted)};
  EXPECT_EQ(Service()->IsAccepted(oru::string8_t("Eula")), oru::sFalse);
  EXPECT_EQ(Service()->IsAccepted(oru::string8_t("Privacy")), oru::sOk);
  EXPECT_EQ(Service()->IsAgreementAvailable(oru::string8_t("Privacy")), oru::sOk);
  EXPECT_EQ(Service()->IsAgreementAvailable(oru::string8_t("Nope")), oru::sFalse);

  ASSERT_EQ(Service()->SetAgreementAcceptance(oru::string8_t("Eula"), true), oru::sOk);
  const auto registered = manager.Registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(Text(registered[0].agreementId), "Eula");
  EXPECT_TRUE(registered[0].accepted);
  EXPECT_EQ(registered[0].factModiticationDate, clock.SystemTimeAsFileTime());
  EXPECT_TRUE(registered[0].version.empty());

  manager.Fail(ScriptedAgreementsManager::kGetInfos, oru::MakeResult(0x80000040));
  EXPECT_EQ(Service()->IsAccepted(oru::string8_t("Privacy")), oru::MakeResult(0x80000040));
  locator.Provide(licensing::agreements::IAgreementsManager::iid, nullptr);
  service.reset();
  EXPECT_EQ(Service()->IsAccepted(oru::string8_t("Privacy")), oru::MakeResult(0x80000001));
}

TEST_F(AgreementsServiceTest, AgreementsInfoFillsPathsOfExplicitAgreementsOnlyAndStopsAtAFailingFact) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  const auto set = [&](const std::u16string& name, const std::u16string& value) {
    std::vector<win32::BYTE> bytes(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                   reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, name, 1, bytes);
  };
  win32::ScopedDriveRoot drive(u'C', folder.path());
  set(u"Doc", u"C:\\docs");
  set(u"Localization", u"en");
  environment.SetVariable(u"ProductType", u"prod");
  std::filesystem::create_directories(folder.File("docs/en"));
  std::ofstream(folder.File("docs/en/1_0_eula.txt")) << "text";
  std::ofstream(folder.File("docs/en/1_marketingnews.txt")) << "text";
  manager.facts = {Fact("Eula", true, 3, "1.0"), Fact("Privacy", false, 4, "2"), Fact("MarketingNews", true, 5, "1")};

  oru::types::vector_t<agreements::AgreementInfo> infos;
  ASSERT_EQ(Service()->GetAgreementsInfo(infos), oru::sOk);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(Text(infos[0].m_path), u"C:\\docs\\en\\1_0_eula.txt");
  EXPECT_EQ(infos[0].m_acceptanceFact.factModiticationDate, 3u);
  EXPECT_TRUE(infos[1].m_path.empty());
  EXPECT_EQ(Text(infos[1].m_agreement.id), "Privacy");
  EXPECT_TRUE(infos[2].m_path.empty());
  EXPECT_EQ(Text(infos[2].m_acceptanceFact.agreementId), "MarketingNews");

  manager.Fail(ScriptedAgreementsManager::kGetFact, oru::MakeResult(0x80000040), 2);
  EXPECT_EQ(Service()->GetAgreementsInfo(infos), oru::MakeResult(0x80000040));
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(Text(infos[0].m_agreement.id), "Eula");
}

// --- the text lookup ---

class AgreementTextsTest : public AgreementsServiceTest {
 protected:
  AgreementTextsTest() {
    manager.agreements = {Make("Eula", "1.2"), Make("Beta", "2.0 beta"), Make("Privacy", "")};
  }
  void Write(const std::string& relative, const std::string& contents = "text") {
    const std::string path = folder.File("docs/" + relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << contents;
  }
  oru::result_t Find(const char16_t* localization, const char* id, const char16_t* product, oru::string16_t& path) {
    return Service()->FindAgreementFile(oru::string16_t(u"C:\\docs"), oru::string16_t(localization),
                                        oru::string8_t(id), oru::string16_t(product), path);
  }
  size_t Probes() const {
    size_t n = 0;
    for (const auto& line : tracer.Lines())
      if (line.text.rfind("Try to find ", 0) == 0) ++n;
    return n;
  }

  win32::ScopedDriveRoot drive{u'C', folder.path()};
};

TEST_F(AgreementTextsTest, FilesAreFoundInTheProductAndLanguageFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char16_t* localization;
    const char* id;
    const char16_t* product;
    oru::result_t result;
    const char16_t* path;
    size_t probes;
  };
  const Case cases[] = {
      {"product folder by a part", {"x-prod/en/1_2_eula.txt", "prod2/en/1_2_eula.txt"}, u"en", "Eula", u"PROD",
       oru::sOk, u"C:\\docs\\x-prod\\en\\1_2_eula.txt", 1},
      {"shorter language, id not explicit", {"x-prod/pt/other.txt"}, u"pt-BR", "Other", u"prod", oru::sOk,
       u"C:\\docs\\x-prod\\pt\\other.txt", 2},
      {"version with a space", {"en/2_0_beta_beta.txt"}, u"en", "Beta", u"none", oru::sOk,
       u"C:\\docs\\en\\2_0_beta_beta.txt", 1},
      {"empty version", {"en/privacy.txt"}, u"en", "Privacy", u"none", oru::sOk, u"C:\\docs\\en\\privacy.txt", 1},
      {"no file", {"fr/1_2_eula.txt"}, u"en", "Eula", u"none", kNotFound, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.File("docs"));
    std::filesystem::create_directories(folder.File("docs"));
    for (const std::string& file : c.files) Write(file);
    tracer.ClearRecords();
    oru::string16_t path(u"untouched");
    EXPECT_EQ(Find(c.localization, c.id, c.product, path), c.result);
    EXPECT_EQ(Text(path), c.path != nullptr ? std::u16string(c.path) : u"untouched");
    EXPECT_EQ(Probes(), c.probes);
    if (c.result == oru::sOk) {
      EXPECT_TRUE(Traced(700, "Returns path to "));
    } else {
      EXPECT_TRUE(Traced(300, "Can't find file - 1_2_eula.txt"));
    }
  }
  EXPECT_EQ(agreements::AgreementFileName("Eula", "1.2"), "1_2_eula.txt");
  EXPECT_EQ(agreements::AgreementFileName("Eula", ""), "eula.txt");
}

TEST_F(AgreementTextsTest, TheProductFolderMatchAndTheUnlistableFolderAreTraced) {
  Write("x-prod/en/1_2_eula.txt");
  Write("prod2/en/1_2_eula.txt");
  oru::string16_t path;
  ASSERT_EQ(Find(u"en", "Eula", u"PROD", path), oru::sOk);
  EXPECT_TRUE(Traced(700, "Found x-prod"));
  EXPECT_FALSE(Traced(700, "Found prod2"));

  tracer.ClearRecords();
  EXPECT_EQ(Service()->FindAgreementFile(oru::string16_t(u"C:\\missing"), oru::string16_t(u"en"),
                                         oru::string8_t("Eula"), oru::string16_t(u"prod"), path),
            kNotFound);
  EXPECT_TRUE(Traced(300, "Can't open directory [C:\\missing]"));
  EXPECT_TRUE(Traced(800, "Try to find C:\\missing\\en\\1_2_eula.txt"));
}

TEST_F(AgreementTextsTest, AFolderNamedLikeTheFileIsNoText) {
  std::filesystem::create_directories(folder.File("docs/en/1_2_eula.txt"));
  oru::string16_t path;
  EXPECT_EQ(Find(u"en", "Eula", u"prod", path), kNotFound);
}

TEST_F(AgreementTextsTest, TextsOfCallersNeverReachOutsideTheDocumentsFolder) {
  std::filesystem::create_directories(folder.File("docs/en"));
  std::ofstream(folder.File("secret.txt")) << "secret";
  std::ofstream(folder.File("docs/secret.txt")) << "secret";
  struct Case {
    const char16_t* localization;
    const char* id;
    const char16_t* product;
    oru::result_t result;
  };
  const Case cases[] = {
      {u"en", "..\\..\\secret", u"prod", kNotFound},
      {u"en", "../../secret", u"prod", kNotFound},
      {u"..", "secret", u"prod", kInvalidArgument},
      {u"en\\..\\..", "secret", u"prod", kInvalidArgument},
      {u"en", "secret", u"..", kNotFound},
  };
  for (const Case& c : cases) {
    oru::string16_t path;
    EXPECT_EQ(Find(c.localization, c.id, c.product, path), c.result) << c.id;
    EXPECT_TRUE(path.empty());
  }
}

TEST_F(AgreementTextsTest, ProductTypesShareATextWhenPathOrContentsAgree) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  const auto set = [&](const std::u16string& name, const std::u16string& value) {
    std::vector<win32::BYTE> bytes(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                   reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, name, 1, bytes);
  };
  set(u"Doc", u"C:\\docs");
  set(u"Localization", u"en");
  struct Case {
    const char* name;
    const char* a;  // null: no such folder
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"one path", nullptr, nullptr, true},
      {"equal contents", "same text", "same text", true},
      {"one byte different", "same text", "same texT", false},
      {"other size", "same text", "longer text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.File("docs"));
    Write("en/1_2_eula.txt", "base");
    if (c.a != nullptr) Write("a/en/1_2_eula.txt", c.a);
    if (c.b != nullptr) Write("b/en/1_2_eula.txt", c.b);
    tracer.ClearRecords();
    bool same = !c.same;
    EXPECT_EQ(Service()->CompareAgreementForProducts(oru::string8_t("Eula"), oru::string16_t(u"a"),
                                                     oru::string16_t(u"b"), same),
              oru::sOk);
    EXPECT_EQ(same, c.same);
    EXPECT_TRUE(Traced(700, std::string("Agreement Eula for a is ") + (c.same ? "the same" : "not the same") + " with b"));
  }
}

TEST_F(AgreementTextsTest, FindAgreementPathUsesTheFinderAndFailsAsNotFound) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  const std::u16string doc = u"C:\\docs";
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, u"Doc", 1,
                          std::vector<win32::BYTE>(reinterpret_cast<const win32::BYTE*>(doc.c_str()),
                                                   reinterpret_cast<const win32::BYTE*>(doc.c_str() + doc.size() + 1)));
  const std::u16string language = u"en";
  win32::SetRegistryValue(
      win32::HKEY_LOCAL_MACHINE, env, u"Localization", 1,
      std::vector<win32::BYTE>(reinterpret_cast<const win32::BYTE*>(language.c_str()),
                               reinterpret_cast<const win32::BYTE*>(language.c_str() + language.size() + 1)));
  manager.auxiliary = {Make("Eula", "1.1")};
  Write("x-prod/en/1_1_eula.txt");
  AgreementFilter filter;
  filter.type = agreements::kFindByIdAndVersion;
  filter.id = oru::string8_t("Eula");
  filter.version = oru::string8_t("1.1");
  filter.productType = oru::string8_t("prod");
  oru::string16_t path;
  ASSERT_EQ(Service()->FindAgreementPath(filter, path), oru::sOk);
  EXPECT_EQ(Text(path), u"C:\\docs\\x-prod\\en\\1_1_eula.txt");

  filter.version = oru::string8_t("7");
  oru::string16_t kept(u"kept");
  EXPECT_EQ(Service()->FindAgreementPath(filter, kept), kNotFound);
  EXPECT_TRUE(Traced(300, "AgreementFinder(GetAgreementsManager(), GetTracer()).TryFind(filter, agreement)"));
  EXPECT_EQ(Text(kept), u"kept");
}

TEST_F(AgreementsServiceTest, BothInterfacesAreOneObject) {
  void* texts = nullptr;
  ASSERT_EQ(Service()->QueryInterface(agreements::IAgreementTexts::iid, &texts), oru::sOk);
  void* back = nullptr;
  ASSERT_EQ(static_cast<agreements::IAgreementTexts*>(texts)->QueryInterface(agreements::IAgreementsService::iid, &back),
            oru::sOk);
  EXPECT_EQ(back, static_cast<agreements::IAgreementsService*>(Service()));
  static_cast<agreements::IAgreementTexts*>(texts)->Release();
  static_cast<agreements::IAgreementsService*>(back)->Release();
  void* other = &back;
  EXPECT_EQ(Service()->QueryInterface(0x12345678, &other), oru::MakeResult(0x80000001));
  EXPECT_EQ(other, nullptr);
}

}  // namespace
