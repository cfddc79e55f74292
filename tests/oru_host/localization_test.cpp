#include "oru_host/framework/localization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

std::u16string Text(const oru::string16_t& s) { return std::u16string(s.view()); }

class LocalizationTest : public ::testing::Test {
 protected:
  LocalizationTest() {
    EXPECT_EQ(RegisterLocalizationComponents(*locator, folder.path(), &components), oru::sOk);
    Write("de-DE/wexkrnl.strings", "Greeting=Hallo\r\nbroken line\nEmpty=\nEquals=a=b\n");
    Write("de/wexkrnl.strings", "Greeting=Servus\nOnlyLanguage=Sprache\n");
    Write("de/rebranding.xml", "<rebranding/>");
    Write("de-DE/other.xml", "<x/>");
  }
  ~LocalizationTest() override { locator->Clear(); }

  void Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(folder.path()) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    EXPECT_EQ(locator->GetInterface(I::iid, 0, out.put_void()), oru::sOk);
    return out;
  }
  oru::objptr_t<edition::ILocalizer> Localizer(const char* tag, const char16_t* scope) {
    ipm::CultureInfo culture;
    EXPECT_EQ(Get<ipm::ICultureConverter>()->FromDruFormat(tag, &culture), oru::sOk);
    oru::objptr_t<edition::ILocalizer> localizer;
    EXPECT_EQ(Get<edition::ILocalizationManager>()->GetLocalizer(scope, &culture, nullptr, localizer.put()),
              oru::sOk);
    return localizer;
  }

  oru::test::TempFolder folder;
  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
  LocalizationComponents components;
};

TEST_F(LocalizationTest, StringsComeFromTheCultureThenTheLanguage) {
  const oru::objptr_t<edition::ILocalizer> localizer = Localizer("de-DE", u"wexkrnl");
  struct Case {
    const char16_t* key;
    oru::result_t result;
    std::u16string text;
  };
  for (const Case& c : {Case{u"Greeting", oru::sOk, u"Hallo"}, Case{u"Empty", oru::sOk, u""},
                        Case{u"Equals", oru::sOk, u"a=b"}, Case{u"OnlyLanguage", oru::sOk, u"Sprache"},
                        Case{u"broken line", kNotFound, u"-"}, Case{u"Missing", kNotFound, u"-"}}) {
    oru::string16_t text(u"-");
    EXPECT_EQ(localizer->GetString(c.key, &text), c.result) << std::string(c.key, c.key + 4);
    EXPECT_EQ(Text(text), c.text);
  }
  // Another region of the language reads the language's table.
  oru::string16_t text;
  EXPECT_EQ(Localizer("de-AT", u"wexkrnl")->GetString(u"Greeting", &text), oru::sOk);
  EXPECT_EQ(Text(text), u"Servus");
  EXPECT_EQ(Localizer("fr-FR", u"wexkrnl")->GetString(u"Greeting", &text), kNotFound);
}

TEST_F(LocalizationTest, FilesAreFoundInTheCultureThenTheLanguageAndNeverOutside) {
  const oru::objptr_t<edition::ILocalizer> localizer = Localizer("de-DE", u"xml");
  oru::string16_t path;
  ASSERT_EQ(localizer->GetFilePath(u"rebranding.xml", &path), oru::sOk);
  EXPECT_EQ(std::filesystem::path(std::string(path.view().begin(), path.view().end())),
            std::filesystem::path(folder.path()) / "de" / "rebranding.xml");
  ASSERT_EQ(localizer->GetFilePath(u"other.xml", &path), oru::sOk);
  EXPECT_EQ(localizer->GetFilePath(u"missing.xml", &path), kNotFound);
  EXPECT_EQ(localizer->GetFilePath(u"../de/rebranding.xml", &path), oru::eInvalidArgument);
  EXPECT_EQ(localizer->GetFilePath(u"..", &path), oru::eInvalidArgument);
}

TEST_F(LocalizationTest, CallsAreCountedAndFailOnDemand) {
  const oru::objptr_t<edition::ILocalizer> localizer = Localizer("de-DE", u"wexkrnl");
  oru::string16_t text;
  components.manager->FailGetString(oru::MakeResult(0x80000008));
  EXPECT_EQ(localizer->GetString(u"Greeting", &text), oru::MakeResult(0x80000008));
  components.manager->FailGetString(0);
  components.manager->FailFileLookup(oru::MakeResult(0x80000009));
  EXPECT_EQ(localizer->GetFilePath(u"rebranding.xml", &text), oru::MakeResult(0x80000009));
  components.manager->FailGetLocalizer(oru::MakeResult(0x8000000A));
  ipm::CultureInfo culture;
  oru::objptr_t<edition::ILocalizer> refused;
  EXPECT_EQ(components.manager->GetLocalizer(u"wexkrnl", &culture, nullptr, refused.put()),
            oru::MakeResult(0x8000000A));
  EXPECT_EQ(components.manager->GetLocalizerCalls(), 2u);
  EXPECT_EQ(components.manager->GetStringCalls(), 1u);
  EXPECT_EQ(components.manager->FileLookupCalls(), 1u);
  EXPECT_EQ(Get<ipm::ICultureConverter>()->FromDruFormat("", &culture), oru::eInvalidArgument);
}

}  // namespace
}  // namespace oru_host
