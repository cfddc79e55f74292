/*
 * Runs the decorator that turns relative content addresses into file addresses, against real files
 * in a temporary folder that stands in for drive T:. Tests put pages, templates or a cabinet under
 * that folder, pass a structure through Decorated or Expanded, and then look at the returned
 * fields, the trace lines and the folder. The decorator is made on the first such call, so
 * whatever that call should find on disk must be written before it. The mark that the cabinet has
 * been unpacked lives in the persistent storage, which a test can reopen under a new decorator.
 */
#include "ipm/decorators/expand_content_uri_decorator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/persistence/persistent_storage.h"
#include "doubles/cabinet_writer.h"
#include "doubles/fake_environment.h"
#include "doubles/ipm_content_doubles.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "platform_utils/module_tracer_scope.h"
#include "runtime/boundary.h"
#include "win32/files/files.h"

namespace ipm {

// A content with both address fields, one in a nested part.
struct UriPart {
  oru::string16_t htmlDescriptionUri;
};
// The same id is written out again in the descriptor of UriContent::part, so the two must change
// together.
ORU_SER_OBJECT(UriPart, 0x7E571001);

// title has the same type as contentUri, so a test can put one text in both and see that only the
// address field is rewritten.
struct UriContent {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::string16_t contentUri;
  oru::string16_t title;
  UriPart part;
};
ORU_SER_OBJECT(UriContent, 0x7E571002);

// Carries the id serids::kMessageBox instead of a test id, because making a missing page from
// templates is tested for content that arrives under that id.
struct MessageBoxContent {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::string16_t contentUri;
};
ORU_SER_OBJECT(MessageBoxContent, serids::kMessageBox);

namespace {

namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

// Offsets and sizes come from the structure through the macro, so moving a member needs no change
// here, while a new member stays undescribed until it gets an entry before the end field.
constinit const oru::SerFieldDescriptor kUriPartFields[] = {
    oru::SerField(ser_type::kString16, "htmlDescriptionUri", 0, ORU_SER_OFFSET_SIZE(UriPart, htmlDescriptionUri)),
    oru::SerEndField()};
// Must precede kUriContentFields, whose part entry stores its address. That table is constinit, so
// the address has to be a constant, which static storage provides.
constinit const oru::SerFieldDescriptor kPartRecord = oru::SerStructTypeRecord<UriPart>();
constinit const oru::SerFieldDescriptor kUriContentFields[] = {
    oru::SerField(ser_type::kString8, kContentIdField, 0, ORU_SER_OFFSET_SIZE(UriContent, contentId)),
    oru::SerField(ser_type::kBool, kDisabledForShowField, 0, ORU_SER_OFFSET_SIZE(UriContent, isDisabledForShow)),
    oru::SerField(ser_type::kString16, "contentUri", 0, ORU_SER_OFFSET_SIZE(UriContent, contentUri)),
    oru::SerField(ser_type::kString16, "title", 0, ORU_SER_OFFSET_SIZE(UriContent, title)),
    oru::SerTypedField(0x7E571001, "part", ser_flags::kStructThroughTypeRecord, ORU_SER_OFFSET_SIZE(UriContent, part),
                       &kPartRecord),
    oru::SerEndField()};
constinit const oru::SerFieldDescriptor kMessageBoxFields[] = {
    oru::SerField(ser_type::kString8, kContentIdField, 0, ORU_SER_OFFSET_SIZE(MessageBoxContent, contentId)),
    oru::SerField(ser_type::kBool, kDisabledForShowField, 0,
                  ORU_SER_OFFSET_SIZE(MessageBoxContent, isDisabledForShow)),
    oru::SerField(ser_type::kString16, "contentUri", 0, ORU_SER_OFFSET_SIZE(MessageBoxContent, contentUri)),
    oru::SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(UriPart, "test::UriPart", kUriPartFields);
ORU_PUBLISH_SER_OBJECT(UriContent, "test::UriContent", kUriContentFields);
ORU_PUBLISH_SER_OBJECT(MessageBoxContent, "test::MessageBoxContent", kMessageBoxFields);

namespace {

namespace fs = std::filesystem;

// One path for each OpenStorage call, so a reopened storage finds the values that the former one
// wrote.
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// Traced and most expectations put this in front of the text; a test that walks tracer.Lines()
// itself has to add it too.
constexpr const char* kTrace = "ExpandContentUriDecorator\t";
// The default content folder, as the decorator writes it behind "file:///".
constexpr const char16_t kDefault[] = u"T:/r/Data/ipm/default";

// Copies unit by unit without converting, which is right for ASCII alone; the addresses passed in
// here are ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(const oru::string16_t& text) { return std::u16string(text.view()); }

// A file that cannot be opened gives an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The locator, tracer, locale and the helpers Make, StructureOf and CountLines come from the
// ContentChainFixture base.
class ExpandContentUriDecoratorTest : public ::testing::Test, protected test::ContentChainFixture {
 protected:
  // DefaultFolder(), raw.folder and the DataFolder variable must agree: DataFolder is T:\r\Data,
  // the content lies in ipm\default below it, and on disk that is r/Data/ipm/default under root.
  // The storage components are registered before OpenStorage, which opens the storage through the
  // same host.
  ExpandContentUriDecoratorTest() {
    environment.SetVariable(u"DataFolder", u"T:\\r\\Data");
    environment.SetVariable(u"DataRoot", u"T:\\r");
    locator.Provide(IEnvironment::iid, &environment);
    fs::create_directories(DefaultFolder());
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, root.path()), "test", 1);
    OpenStorage();
    raw.folder = u"T:\\r\\Data\\ipm\\default";
  }
  // The decorator was given a bare storage pointer, so it goes first, then the storage, and the
  // host is cleared last.
  ~ExpandContentUriDecoratorTest() override {
    decorator.reset();
    storage.reset();
    host->Clear();
  }
  // Drop the decorator before reopening: a living one would keep the pointer to the storage
  // released here.
  void OpenStorage() {
    storage.reset();
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), "test", 2);
  }
  // Made on first use, so a test can lay out its files beforehand. After decorator.reset() the
  // next call builds a new one over whatever storage is current.
  ExpandContentUriDecorator& Decorator() {
    if (!decorator) decorator = std::make_unique<ExpandContentUriDecorator>(&locator, storage.get());
    return *decorator;
  }
  std::string DefaultFolder() const { return root.File("r/Data/ipm/default"); }
  // Missing parent folders are made, and an existing file is replaced. The temporary stream closes
  // at the end of its statement, so the text is on disk when the call returns.
  void Touch(const std::string& relative, const std::string& text = "x") {
    const fs::path path = root.File(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Puts ipm.cab next to the default folder and replaces an earlier one. Entry names are paths
  // from the data root, such as \Data\ipm\default\a.txt for r/Data/ipm/default/a.txt.
  void WriteCabinet(const std::vector<std::pair<std::string, std::string>>& entries) {
    oru::test::CabinetWriter writer;
    const uint32_t folder = writer.AddFolder(oru::test::CabinetCompression::kStored);
    for (const auto& [name, text] : entries) writer.AddFile(folder, name, oru::test::Bytes(text));
    const std::vector<uint8_t> bytes = writer.Build();
    std::ofstream(root.File("r/Data/ipm/ipm.cab"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads the mark from the storage and not through the decorator, with false handed over as the
  // default.
  bool Initialized() {
    oru::objptr_t<bl::IPersistentValue> value(
        storage->GetValue("Ipm", "DefaultContentEnvIsInitialized", oru::variant_t(false)));
    return value->Get().get<bool>();
  }
  // The content's address after Decorate, for the given locale.
  template <class T>
  T Decorated(T value, oru::types::serid_t serid, const std::string& language = "en-US",
              const std::string& rebranding = "") {
    // Both parts are set on each call, so a rebranding from an earlier call in the same test
    // cannot linger.
    locale = IpmLocale{oru::string8_t(language.c_str()), oru::string8_t(rebranding.c_str())};
    const auto content = Make(raw, value);
    // Zero is expected for refused and untouched addresses as well; those cases show in the field
    // and the trace, not in the result.
    EXPECT_EQ(Decorator().Decorate(serid, content.get()), 0);
    // Returned by value, because content is released at the end of this function and a pointer
    // into it would not last.
    return *StructureOf(content.get()).template get<T>();
  }
  // Leaves part.htmlDescriptionUri empty, so contentUri is the one address in play.
  std::u16string Expanded(const std::u16string& field, const std::string& language = "en-US",
                          const std::string& rebranding = "") {
    UriContent value;
    value.contentUri = oru::string16_t(field.c_str());
    return Wide(Decorated(value, 0x7E571002, language, rebranding).contentUri);
  }
  bool Traced(uint32_t level, const std::string& text) const { return CountLines(level, kTrace + text) > 0; }

  // root has to stay ahead of drive, which takes its path: it is then built before the drive
  // mapping and destroyed after it.
  oru::test::TempFolder root;
  win32::ScopedDriveRoot drive{u'T', root.path()};
  oru::test::ScopedModuleTracer trace_scope{&tracer};
  oru::test::FakeEnvironment environment;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  test::RawContentDouble raw;
  std::unique_ptr<ExpandContentUriDecorator> decorator;
};

// The star gives way to the locale folder that holds the page. The traced target still has the
// star in it, so the field is first joined to the content folder and localized afterwards. The
// nested field is written with backslashes and still ends as the same address with forward
// slashes.
TEST_F(ExpandContentUriDecoratorTest, ARelativeFieldBecomesTheAddressOfTheLocalizedFile) {
  Touch("r/Data/ipm/default/loc/en-US/html/page.htm");
  UriContent value;
  value.contentUri = u"loc/*/html/page.htm";
  value.title = u"loc/*/html/page.htm";
  value.part.htmlDescriptionUri = u"loc\\*\\html\\page.htm";
  const UriContent out = Decorated(value, 0x7E571002);
  const std::u16string expected = std::u16string(u"file:///") + kDefault + u"/loc/en-US/html/page.htm";
  EXPECT_EQ(Wide(out.contentUri), expected);
  EXPECT_EQ(Wide(out.part.htmlDescriptionUri), expected);
  EXPECT_EQ(Wide(out.title), u"loc/*/html/page.htm");
  EXPECT_TRUE(Traced(700, "Expand contentUri loc/*/html/page.htm -> T:/r/Data/ipm/default/loc/*/html/page.htm"));
}

TEST_F(ExpandContentUriDecoratorTest, LocalesAreTriedFromTheMostSpecific) {
  struct Case {
    std::vector<std::string> present;  // locale folders holding the page
    std::string language, rebranding, winner;
  };
  // With en-US and ab the order is en-US-ab, en-US, en, neutral. In the last row the rebranding is
  // empty, so the existing en-US-ab folder is no candidate, en-US is absent, and en wins over
  // neutral.
  const Case cases[] = {
      {{"neutral"}, "en-US", "ab", "neutral"},
      {{"neutral", "en"}, "en-US", "ab", "en"},
      {{"neutral", "en", "en-US"}, "en-US", "ab", "en-US"},
      {{"en", "en-US-ab"}, "en-US", "ab", "en-US-ab"},
      {{"neutral", "en", "en-US-ab"}, "en-US", "", "en"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winner + " of " + c.language + "/" + c.rebranding);
    // Appended, not `"p" + std::to_string(...)`: GCC 12 at -O3 takes that for
    // an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::string page = "p";
    // A new page name for each row keeps the files of earlier rows out of the search. With a
    // shared name the en-US page from the third row would beat the en expected in the last one.
    page += std::to_string(++n);
    page += ".htm";
    for (const std::string& folder : c.present) Touch("r/Data/ipm/default/loc/" + folder + "/html/" + page);
    const std::u16string wide_page(page.begin(), page.end());
    const std::u16string winner(c.winner.begin(), c.winner.end());
    EXPECT_EQ(Expanded(u"loc/*/html/" + wide_page, c.language, c.rebranding),
              std::u16string(u"file:///") + kDefault + u"/loc/" + winner + u"/html/" + wide_page);
  }
}

TEST_F(ExpandContentUriDecoratorTest, FieldsWithoutAFileOrAStarAndPrefixedFields) {
  const std::u16string prefix = std::u16string(u"file:///") + kDefault;
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"loc/*/html/missing.htm", prefix + u"/loc/*/html/missing.htm"},
      {u"pages/plain.htm", prefix + u"/pages/plain.htm"},
      {u"file:///elsewhere/x.htm", u"file:///elsewhere/x.htm"},
      {u"FILE:///x.htm", prefix + u"/FILE:/x.htm"},
      {u"", u""},
      {u"T:\\r\\Data\\ipm\\default\\a.htm", u"file:///T:\\r\\Data\\ipm\\default\\a.htm"},
  };
  for (const auto& [field, expected] : cases) {
    SCOPED_TRACE(Narrow(field));
    EXPECT_EQ(Expanded(field), expected);
  }
  EXPECT_TRUE(Traced(500, "Resource was not found T:/r/Data/ipm/default/loc/*/html/missing.htm, locale en-US"));
}

TEST_F(ExpandContentUriDecoratorTest, AddressesLeadingOutOfTheContentFoldersAreRefused) {
  // The climb is judged after the dots are resolved. In the third row the first .. cancels loc,
  // the next three leave default, ipm and Data, and the path ends as T:/r/x, outside the content
  // folder.
  const std::u16string cases[] = {u"../../../secret.htm", u"C:\\Windows\\a.htm", u"loc/../../../../x/*/a.htm",
                                  u"\\\\server\\share\\a.htm"};
  for (const std::u16string& field : cases) {
    SCOPED_TRACE(Narrow(field));
    EXPECT_EQ(Expanded(field), field);
    EXPECT_TRUE(Traced(300, "Content uri '" + Narrow(field) + "' leads outside of the content folders"));
  }
}

// The same address is expanded under the id of UriContent, so the content type alone makes the
// difference here.
TEST_F(ExpandContentUriDecoratorTest, SecurityNewsIsNeverChanged) {
  UriContent value;
  value.contentUri = u"pages/plain.htm";
  EXPECT_EQ(Wide(Decorated(value, serids::kSecurityNews).contentUri), u"pages/plain.htm");
}

TEST_F(ExpandContentUriDecoratorTest, AMissingMessageBoxPageIsMadeFromTemplates) {
  // The locale folder exists without the page, which gives the new page a place to be written to.
  fs::create_directories(DefaultFolder() + "/loc/en-US");
  // The key "offer" matches the page name offer.htm. The page becomes a copy of template.htm, and
  // its data goes to template/offer.json. For other.htm there is no such key, so the field stays
  // as it was, star included.
  Touch("r/Data/ipm/default/template/templates.json", R"({"Contents": [{"offer": {"title": "T"}}]})");
  Touch("r/Data/ipm/default/template/template.htm", "<html/>");
  MessageBoxContent value;
  value.contentUri = u"loc/*/html/offer.htm";
  EXPECT_EQ(Wide(Decorated(value, serids::kMessageBox).contentUri),
            std::u16string(u"file:///") + kDefault + u"/loc/en-US/html/offer.htm");
  EXPECT_EQ(Read(DefaultFolder() + "/loc/en-US/html/offer.htm"), "<html/>");
  EXPECT_TRUE(fs::exists(DefaultFolder() + "/template/offer.json"));
  EXPECT_TRUE(Traced(700, "Result of expanding: T:/r/Data/ipm/default/loc/en-US/html/offer.htm"));

  // Without a data template the content keeps its fields.
  value.contentUri = u"loc/*/html/other.htm";
  EXPECT_EQ(Wide(Decorated(value, serids::kMessageBox).contentUri), u"loc/*/html/other.htm");
}

TEST_F(ExpandContentUriDecoratorTest, TheDefaultContentIsUnpackedOnceWithoutOverwriting) {
  Touch("r/Data/ipm/default/kept.txt", "mine");
  WriteCabinet({{"\\Data\\ipm\\default\\loc\\en-US\\html\\page.htm", "page"},
                {"\\Data\\ipm\\default\\kept.txt", "theirs"},
                {"\\Data\\other\\x.txt", "other"}});
  // The page exists nowhere but in the cabinet, so this address comes out right only if unpacking
  // precedes the search for the locale.
  EXPECT_EQ(Expanded(u"loc/*/html/page.htm"), std::u16string(u"file:///") + kDefault + u"/loc/en-US/html/page.htm");
  EXPECT_EQ(Read(DefaultFolder() + "/loc/en-US/html/page.htm"), "page");
  EXPECT_EQ(Read(DefaultFolder() + "/kept.txt"), "mine");
  EXPECT_FALSE(fs::exists(root.File("r/Data/other/x.txt")));
  // Both entries under \Data\ipm\default are counted, also kept.txt, whose file was already there
  // and could not be created. The entry under \Data\other is left out.
  EXPECT_TRUE(Traced(700, "Files extracted: 2"));
  size_t failed = 0;
  for (const auto& line : tracer.Lines()) {
    failed += line.level == 500 && line.text.starts_with(std::string(kTrace) +
                                                         "Failed to create file 'T:\\r\\Data\\ipm\\default\\kept.txt', rc: ");
  }
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(Initialized());

  // Never again, not even by a new decorator over the same registry.
  fs::remove(DefaultFolder() + "/loc/en-US/html/page.htm");
  Expanded(u"loc/*/html/page.htm");
  decorator.reset();
  OpenStorage();
  Expanded(u"loc/*/html/page.htm");
  EXPECT_FALSE(fs::exists(DefaultFolder() + "/loc/en-US/html/page.htm"));
  EXPECT_EQ(CountLines(700, std::string(kTrace) + "Files extracted: 2"), 1u);
}

TEST_F(ExpandContentUriDecoratorTest, AFailedExtractionIsTriedAgain) {
  // There is no cabinet yet, so this call traces one extraction error and leaves the mark unset.
  // That unset mark lets the same decorator try again once the cabinet is written.
  Expanded(u"pages/plain.htm");
  size_t errors = 0;
  for (const auto& line : tracer.Lines()) {
    errors += line.level == 300 &&
              line.text.starts_with(std::string(kTrace) + "Cab file 'T:\\r\\Data\\ipm\\ipm.cab' extraction error: ");
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_FALSE(Initialized());

  WriteCabinet({{"\\Data\\ipm\\default\\a.txt", "a"}});
  Expanded(u"pages/plain.htm");
  EXPECT_EQ(Read(DefaultFolder() + "/a.txt"), "a");
  EXPECT_TRUE(Initialized());
}

TEST_F(ExpandContentUriDecoratorTest, CabinetEntriesStayInsideTheDefaultFolder) {
  fs::create_directories(root.File("outside"));
  fs::create_directory_symlink(root.File("outside"), DefaultFolder() + "/link");
  WriteCabinet({{"\\Data\\ipm\\default\\..\\..\\x.txt", "climb"},
                {"\\Data\\ipm\\default\\C:\\y.txt", "drive"},
                {"\\Data\\ipm\\default\\link\\z.txt", "through a link"},
                {"\\Data\\ipm\\defaultX\\w.txt", "beside"},
                {"\\Data\\ipm\\default\\good.txt", "good"}});
  Expanded(u"pages/plain.htm");
  EXPECT_EQ(Read(DefaultFolder() + "/good.txt"), "good");
  EXPECT_FALSE(fs::exists(root.File("r/Data/x.txt")));
  EXPECT_FALSE(fs::exists(root.File("outside/z.txt")));
  EXPECT_FALSE(fs::exists(root.File("r/Data/ipm/defaultX")));
  size_t refused = 0;
  for (const auto& line : tracer.Lines()) {
    refused += line.level == 300 && line.text.starts_with(std::string(kTrace) + "Cab entry '");
  }
  EXPECT_EQ(refused, 4u);
  // Refused entries do not make the extraction a failed one: good.txt is written and the mark is
  // set.
  EXPECT_TRUE(Initialized());
}

}  // namespace
}  // namespace ipm
