/*
 * Drives the agreement files locator against doubles for the environment, the agreements service,
 * the allocator and the tracer. The locator takes the language from the Localization variable and
 * the path, version and accepted flag from the service's rows, then appends one record to the
 * caller's list. The fixture tests call it directly, for good rows and for failures; the last test
 * reaches it through the agreements logic, using a maker that is installed for the test and taken
 * out again.
 */
#include "product_update/doc_folder_agreement_files_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/public/agreements_service.h"
#include "doubles/agreements_info_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"

namespace bl::product_update {
namespace {

using AgreementsInfoDouble = oru::test::AgreementsInfoDouble;

// Copies into a standard string, so that the checks compare contents and length.
std::u16string Text(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

class DocFolderAgreementFilesLocatorTest : public ::testing::Test {
 protected:
  // Hands out the addresses of the members below. A test that needs another service or language
  // replaces these entries before its calls.
  DocFolderAgreementFilesLocatorTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(::agreements::IAgreementsService::iid, &service);
    environment.SetVariable(u"Localization", u"de-DE");
  }

  // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. Callers
  // therefore check the pointer themselves before using it.
  oru::objptr_t<IAgreementFilesLocator> Make() {
    oru::objptr_t<IAgreementFilesLocator> made;
    EXPECT_EQ(MakeDocFolderAgreementFilesLocator(&locator, made.put()), oru::sOk);
    return made;
  }

  // The level must match exactly, while the text need only contain the part.
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The locator comes last among these members, so it is destroyed first, before the doubles whose
  // addresses it was given.
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeEnvironment environment;
  AgreementsInfoDouble service;
  oru::test::FakeServiceLocator locator;
};

TEST_F(DocFolderAgreementFilesLocatorTest, EachAgreementYieldsTheFirstRecordOfItsIdAppendedToTheList) {
  // Dnx stands first although Eula is asked for first, so a lookup by place would fail. The second
  // Eula row must not be picked: version 1.5 is expected, not 9.9.
  service.rows = {{"Dnx", "2.0", false, u"/docs/dnx.txt"},
                  {"Eula", "1.5", true, u"/docs/eula.txt"},
                  {"Eula", "9.9", false, u"/docs/second.txt"}};
  // The count is compared with this starting value, since it may not be zero here.
  const int32_t before = oru::GetModuleObjectCount();
  {
    const auto files_locator = Make();
    ASSERT_TRUE(files_locator);
    EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
    AgreementFileList files;
    // A blank record is put in first to show that the calls append: Eula then lands at index 1 and
    // Dnx at 2.
    files.push_back(AgreementFileRecord());
    ASSERT_EQ(files_locator->GetEulaAgreementFiles(files), oru::sOk);
    ASSERT_EQ(files_locator->GetDnxAgreementFiles(files), oru::sOk);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(Text(files[0].path), u"") << "what was there stays";
    EXPECT_EQ(Text(files[1].localization), u"de-DE");
    EXPECT_EQ(Text(files[1].path), u"/docs/eula.txt");
    EXPECT_EQ(Text(files[1].version), u"1.5");
    EXPECT_TRUE(files[1].accepted);
    EXPECT_EQ(Text(files[1].reserved), u"");
    EXPECT_EQ(Text(files[2].path), u"/docs/dnx.txt");
    EXPECT_EQ(Text(files[2].version), u"2.0");
    EXPECT_FALSE(files[2].accepted) << "an agreement not accepted still has its record";
    // The two further operations answer 0.
    EXPECT_EQ(files_locator->Reserved5(), oru::sOk);
    LanguageCodeList codes;
    EXPECT_EQ(files_locator->GetLanguageCodes(codes), oru::sOk);
    // Starts out non-null, so the check below proves that a refused query writes null.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(files_locator->QueryInterface(0x12345678, &other), static_cast<oru::result_t>(0x80000001));
    EXPECT_EQ(other, nullptr);
  }
  // The block has ended and released the locator, so the count must be back where it began.
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

TEST_F(DocFolderAgreementFilesLocatorTest, EveryFailureLeavesTheListAsItWas) {
  // One set-up per row, with the result and the trace it must give. An empty trace text means that
  // no trace is checked.
  struct Case {
    const char* name;
    bool ids_without_dnx;
    bool no_service;
    oru::result_t service_answer;
    bool no_localization;
    oru::result_t expected;
    uint32_t level;
    const char* trace;
  };
  const std::vector<Case> cases = {
      {"no Dnx", true, false, oru::sOk, false, static_cast<oru::result_t>(0x8000004C), 300, "Can't find agrement Dnx"},
      {"no service", false, true, oru::sOk, false, static_cast<oru::result_t>(0x80000001), 300,
       "oru::GetInterface(GetServiceLocator(), agreementsService.Ref())"},
      {"service fails", false, false, static_cast<oru::result_t>(0x80000040), false,
       static_cast<oru::result_t>(0x80000040), 300, "agreementsService->GetAgreementsInfo(agreementsInfo)"},
      {"no localization", false, false, oru::sOk, true, static_cast<oru::result_t>(0x8000004C), 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous case, which could otherwise satisfy this case's trace check.
    tracer.ClearRecords();
    service.rows = c.ids_without_dnx ? std::vector<AgreementsInfoDouble::Row>{{"Eula", "1", true, u"/e"}}
                                     : std::vector<AgreementsInfoDouble::Row>{{"Dnx", "1", true, u"/d"}};
    service.answer = c.service_answer;
    // Provided anew on every pass, null included, so the case after the missing service gets its
    // service back.
    locator.Provide(::agreements::IAgreementsService::iid, c.no_service ? nullptr : &service);
    // The variable's own name in percent signs counts as no localization: the call must fail with
    // 0x8000004C and not add a record with that text as its language.
    environment.SetVariable(u"Localization", c.no_localization ? u"%Localization%" : u"en");
    const auto files_locator = Make();
    ASSERT_TRUE(files_locator);
    AgreementFileList files;
    // With one record already there, a size of 1 afterwards shows that nothing was added and the
    // list was not emptied.
    files.push_back(AgreementFileRecord());
    EXPECT_EQ(files_locator->GetDnxAgreementFiles(files), c.expected);
    EXPECT_EQ(files.size(), 1u);
    if (*c.trace != '\0') {
      EXPECT_TRUE(Traced(c.level, c.trace));
    }
  }
}

// The "Agreements" logic, given this locator's maker as the product installs
// it, answers through a new locator on each call.
TEST(AgreementsLogicFilesTest, TheAgreementsLogicAnswersThroughTheDocFolderLocator) {
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeEnvironment environment;
  environment.SetVariable(u"Localization", u"fr");
  AgreementsInfoDouble service;
  service.rows = {{"Eula", "3", true, u"/docs/eula.txt"}};
  setting.locator.Provide(IEnvironment::iid, &environment);
  setting.locator.Provide(::agreements::IAgreementsService::iid, &service);
  // The maker is set globally, not on this setting, so it has to be in place before the logic is
  // asked and is reset at the end for later tests.
  bl_lib::SetAgreementFilesLocatorMaker(&MakeDocFolderAgreementFilesLocator);
  {
    product_platform::ILogic* made = nullptr;
    bl_lib::kAgreementsRegistration.creator(&made, setting.context);
    const oru::objptr_t<product_platform::ILogic> logic(made);
    ASSERT_TRUE(logic);
    void* raw = nullptr;
    ASSERT_EQ(logic->QueryInterface(IAgreementFilesLocator::iid, &raw), oru::sOk);
    const oru::objptr_t<IAgreementFilesLocator> agreements(static_cast<IAgreementFilesLocator*>(raw));
    AgreementFileList files;
    EXPECT_EQ(agreements->GetEulaAgreementFiles(files), oru::sOk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Text(files[0].path), u"/docs/eula.txt");
    EXPECT_EQ(Text(files[0].localization), u"fr");
    // No Dnx row was given, so this fails through the logic with the same code as the direct call,
    // and the Eula record stays alone in the list.
    EXPECT_EQ(agreements->GetDnxAgreementFiles(files), static_cast<oru::result_t>(0x8000004C));
    EXPECT_EQ(files.size(), 1u);
  }
  bl_lib::SetAgreementFilesLocatorMaker(nullptr);
}

}  // namespace
}  // namespace bl::product_update
