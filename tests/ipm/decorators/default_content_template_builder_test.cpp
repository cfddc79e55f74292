/*
 * Checks the builder that creates a missing default page and its data file from shared templates,
 * and the parser that turns a template group into text. The builder derives key, locale and
 * subfolder from the page path, writes the data file for the key out of templates.json, and then
 * copies template.htm to the page's place. The fixture maps drive T: onto a temporary folder, so
 * the builder works with T: paths while the checks read the same files through the real folder.
 * Outcomes are seen in the return code, the files and the trace.
 */
#include "ipm/decorators/default_content_template_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "ipm/decorators/template_parser.h"
#include "platform_utils/module_tracer_scope.h"
#include "win32/files/files.h"

namespace ipm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemplates = R"({
  "Other": 1,
  "Contents": [
    {"promo": {"offer": {"x": "p"}}},
    {"offer": {"title": "A"}, "list": [1, 2], "plain": "v", "news": {"item": {"k": "n"}},
     "mixed": {"n": 1.5, "b": true, "z": null, "e": {}, "a": [1, "x", []], "s": "a/b \u00fc"}},
    {"offer": {"title": "B"}, "promo/offer": {"title": "P"}}
  ]
})";

// Binary mode keeps line ends as written, which matters for the exact comparisons. A file that
// cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Narrows unit by unit, which is enough for the ASCII paths and keys used here.
std::string Str(const oru::string16_t& text) {
  const std::u16string wide(text.view());
  return std::string(wide.begin(), wide.end());
}

class TemplateBuilderTest : public ::testing::Test {
 protected:
  // The variable, the service and the template files must be in place before a test makes its
  // builder, since the builder's constructor needs the environment and the data folder.
  TemplateBuilderTest() {
    environment.SetVariable(u"DataFolder", u"T:\\data");
    locator.Provide(IEnvironment::iid, &environment);
    fs::create_directories(TemplateFolder());
    WriteTemplates(kTemplates);
    std::ofstream(TemplateFolder() + "/template.htm") << "<html/>";
  }
  std::string DefaultFolder() const { return root.File("data/ipm/default"); }
  std::string TemplateFolder() const { return DefaultFolder() + "/template"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it.
  void WriteTemplates(const std::string& text) { std::ofstream(TemplateFolder() + "/templates.json") << text; }
  // A page path as the expansion hands it over: forward slashes.
  static oru::string16_t Page(const std::u16string& tail) {
    return oru::string16_t((u"T:/data/ipm/default/loc/" + tail).c_str());
  }
  bool Traced(const std::string& text) const {
    // Lines gather over the whole test, so a hit says that the text was traced at some point, not
    // that it was the latest.
    for (const auto& line : tracer.Lines()) {
      if (line.level == 700 && line.text == text) return true;
    }
    return false;
  }

  // Order matters: the drive mapping uses root and the trace scope uses tracer. Destruction runs
  // backwards, so both scopes end before the objects they refer to.
  oru::test::TempFolder root;
  win32::ScopedDriveRoot drive{u'T', root.path()};
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer trace_scope{&tracer};
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator locator;
};

// Folder names are compared without regard to case, and just the last extension is cut, so
// "offer.v2.htm" gives "offer.v2". Behind "html" backslashes are accepted and stay in the key. A
// path written with backslashes throughout gives three empty parts.
TEST_F(TemplateBuilderTest, KeysLocalesAndSubfoldersOfPagePaths) {
  const struct {
    std::u16string path;
    std::string key, locale, subfolder;
  } cases[] = {
      {u"T:/data/ipm/default/loc/en-US/html/offer.htm", "offer", "en-US", ""},
      {u"T:/data/IPM/Default/loc/de-DE/HTML/offer.v2.htm", "offer.v2", "de-DE", ""},
      {u"T:/data/ipm/default/loc/en-US/html/promo/offer.htm", "promo/offer", "en-US", "promo"},
      {u"T:/data/ipm/default/loc/en-US/html\\promo\\offer", "promo\\offer", "en-US", "promo"},
      {u"T:\\data\\ipm\\default\\loc\\en-US\\html\\offer.htm", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const auto found = DefaultContentTemplateBuilder::GetKey(oru::string16_t(c.path.c_str()));
    EXPECT_EQ(Str(found.key), c.key);
    EXPECT_EQ(Str(found.locale), c.locale);
    EXPECT_EQ(Str(found.subfolder), c.subfolder);
  }
}

TEST_F(TemplateBuilderTest, MakesTheDataFileFromTheFirstGroupAndCopiesThePage) {
  DefaultContentTemplateBuilder builder(&locator);
  EXPECT_EQ(Str(builder.DefaultFolder()), "T:\\data\\ipm\\default");
  ASSERT_EQ(builder.CreateTemplates(Page(u"en-US/html/offer.htm")), 0);
  EXPECT_EQ(Read(TemplateFolder() + "/offer.json"), "{\n    \"title\": \"A\"\n}\n");
  EXPECT_EQ(Read(DefaultFolder() + "/loc/en-US/html/offer.htm"), "<html/>");
  for (const char* line : {"Creating templates for: T:/data/ipm/default/loc/en-US/html/offer.htm", "Key found: offer",
                           "Json not exists", "Json created successfully", "Html not exists",
                           "Html created successfully"}) {
    EXPECT_TRUE(Traced(line)) << line;
  }

  // Remembered for the object's life, even when the files go.
  fs::remove(TemplateFolder() + "/offer.json");
  // Answered from the builder's memory: success is returned although the data file is gone, and it
  // is not written again.
  EXPECT_EQ(builder.CreateTemplates(Page(u"en-US/html/offer.htm")), 0);
  EXPECT_TRUE(Traced("Already created"));
  EXPECT_FALSE(fs::exists(TemplateFolder() + "/offer.json"));
}

TEST_F(TemplateBuilderTest, ASubfolderKeyMakesItsFolders) {
  DefaultContentTemplateBuilder builder(&locator);
  // The subfolder is needed twice, below the template folder for the data file and below the
  // locale for the page.
  ASSERT_EQ(builder.CreateTemplates(Page(u"en-US/html/promo/offer.htm")), 0);
  EXPECT_TRUE(fs::is_directory(DefaultFolder() + "/loc/en-US/html/promo"));
  EXPECT_TRUE(fs::is_directory(TemplateFolder() + "/promo"));
  EXPECT_EQ(Read(TemplateFolder() + "/promo/offer.json"), "{\n    \"title\": \"P\"\n}\n");
  EXPECT_EQ(Read(DefaultFolder() + "/loc/en-US/html/promo/offer.htm"), "<html/>");
}

TEST_F(TemplateBuilderTest, AnExistingPageIsKept) {
  fs::create_directories(DefaultFolder() + "/loc/en-US/html");
  std::ofstream(DefaultFolder() + "/loc/en-US/html/offer.htm") << "mine";
  DefaultContentTemplateBuilder builder(&locator);
  // A page that is already there counts as success and keeps its text; the template is not copied
  // over it.
  EXPECT_EQ(builder.CreateTemplates(Page(u"en-US/html/offer.htm")), 0);
  EXPECT_TRUE(Traced("Html already exists"));
  EXPECT_EQ(Read(DefaultFolder() + "/loc/en-US/html/offer.htm"), "mine");
}

TEST_F(TemplateBuilderTest, WithoutADataTemplateNoPageIsMadeAndTheKeyIsTriedAgain) {
  DefaultContentTemplateBuilder builder(&locator);
  // Three ways to have no data for the key: no "Contents" at all, a group that lacks the key, and
  // text that is not JSON.
  const std::string templates[] = {R"({"Other": []})", R"({"Contents": [{"promo": {}}]})", "not json"};
  for (const std::string& text : templates) {
    SCOPED_TRACE(text);
    WriteTemplates(text);
    EXPECT_EQ(builder.CreateTemplates(Page(u"en-US/html/offer.htm")), 1);
    EXPECT_TRUE(Traced("Json creation error"));
    EXPECT_FALSE(fs::exists(DefaultFolder() + "/loc/en-US/html/offer.htm"));
  }
  WriteTemplates(kTemplates);
  // The same builder succeeds now, so a failed key is not remembered and the templates file is
  // read again on the new attempt.
  EXPECT_EQ(builder.CreateTemplates(Page(u"en-US/html/offer.htm")), 0);
  EXPECT_TRUE(fs::exists(DefaultFolder() + "/loc/en-US/html/offer.htm"));
}

TEST_F(TemplateBuilderTest, APathWithoutTheDefaultFolderGivesNoKey) {
  DefaultContentTemplateBuilder builder(&locator);
  EXPECT_EQ(builder.CreateTemplates(oru::string16_t(u"T:\\data\\ipm\\default\\loc\\en-US\\html\\offer.htm")), 1);
  EXPECT_TRUE(Traced("Key found: "));
}

TEST_F(TemplateBuilderTest, TemplatesOfNestedKeysArraysAndPlainValues) {
  const oru::string16_t file((root.Wide("data/ipm/default/template/templates.json")).c_str());
  // Scalars are written as strings, including numbers, true and null, and empty objects or arrays
  // as "". An array chosen by the key itself becomes an object with empty names, while one inside
  // a group stays an array. A plain value has no members and gives empty braces.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"news.item", "{\n    \"k\": \"n\"\n}\n"},
      {u"list", "{\n    \"\": \"1\",\n    \"\": \"2\"\n}\n"},
      {u"plain", "{\n}\n"},
      {u"mixed",
       "{\n    \"n\": \"1.5\",\n    \"b\": \"true\",\n    \"z\": \"null\",\n    \"e\": \"\",\n"
       "    \"a\": [\n        \"1\",\n        \"x\",\n        \"\"\n    ],\n    \"s\": \"a/b \xC3\xBC\"\n}\n"},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    oru::string8_t text;
    // The result is inverted from what one might expect: false means found.
    EXPECT_FALSE(TemplateParser::GetTemplate(file, oru::string16_t(key.c_str()), text));
    EXPECT_EQ(std::string(text.data(), text.size()), expected);
  }
  // Filled beforehand to prove that a missing key also empties the output.
  oru::string8_t text("left");
  EXPECT_TRUE(TemplateParser::GetTemplate(file, oru::string16_t(u"missing"), text));
  EXPECT_TRUE(text.empty());
}

// Uses no fixture, because the first half needs a locator without an environment. The second half
// offers one whose expansion fails, so the data folder stays unknown.
TEST(TemplateBuilderConstructionTest, NeedsTheEnvironmentAndTheDataFolder) {
  oru::test::FakeServiceLocator locator;
  EXPECT_ANY_THROW(DefaultContentTemplateBuilder{&locator});
  oru::test::FakeEnvironment environment;
  environment.FailExpansion(static_cast<oru::result_t>(0x80000040));
  locator.Provide(IEnvironment::iid, &environment);
  EXPECT_ANY_THROW(DefaultContentTemplateBuilder{&locator});
}

}  // namespace
}  // namespace ipm
