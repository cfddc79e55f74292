/*
 * Exercises the holder of the content that ships with the program. Load takes metafiles from the
 * cabinet or, when that cannot be read or has none, from the default folder; it expands the
 * aliases in their filters and keeps a descriptor and a content object for each usable entry. A
 * descriptor's index is the key that GetContent uses to find the content again. The tests write
 * real cabinets and files to a temp folder and read them with the host's own JSON storage.
 */
#include "ipm/static_content_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/cabinet_writer.h"
#include "doubles/fake_environment.h"
#include "doubles/ipm_metafiles.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "ipm/content.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace ipm {
namespace {

using oru::test::Bytes;
using oru::test::Metafile;
using oru::test::MetafileEntry;
using oru::test::NumberedContentId;

// Tests write their files first, then call Make and Load. The fixture owns the single holder and
// releases it at the end.
class StaticContentHolderTest : public ::testing::Test {
 protected:
  StaticContentHolderTest() {
    environment.SetVariable(u"DataFolder", folder.Wide());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IJsonStorageFactory2::iid, json.get());
    setting.locator.Provide(oru::IStorageSerializer2::iid, serializer.get());
    setting.locator.Provide(IMetaInfoProvider::iid, meta.get());
    // Also creates the ipm folder above it, which WriteCabinet needs because a file stream does
    // not create folders.
    std::filesystem::create_directories(DefaultFolder());
  }
  ~StaticContentHolderTest() override {
    // The holder is null when a test never made one or has already released it.
    if (holder != nullptr) holder->Release();
  }

  std::string DefaultFolder() const { return folder.path() + "/ipm/default"; }
  void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // later Load reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  void WriteCabinet(const std::vector<std::pair<std::string, std::string>>& files) {
    oru::test::CabinetWriter writer;
    const uint32_t f = writer.AddFolder(oru::test::CabinetCompression::kMszip);
    // Files keep the order of the list, and the descriptors are expected in that order too.
    for (const auto& [name, text] : files) writer.AddFile(f, name, Bytes(text));
    const std::vector<uint8_t> bytes = writer.Build();
    std::ofstream(folder.path() + "/ipm/ipm.cab", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Does not load, so that a test can choose when Load runs. Call it once per test: a second call
  // would overwrite the only pointer to the first holder.
  StaticContentHolder* Make() {
    product_platform::ILogic* made = nullptr;
    kStaticContentHolderRegistration.creator(&made, setting.context);
    holder = static_cast<StaticContentHolder*>(made);
    return holder;
  }

  oru::types::vector_t<StaticContentDescriptor> Descriptors() {
    oru::types::vector_t<StaticContentDescriptor> descriptors;
    EXPECT_EQ(holder->GetDescriptors(&descriptors), 0);
    return descriptors;
  }

  // Follows a descriptor to its content and returns the content id, or an empty string when there
  // is no content or it is not security news.
  std::string IdOf(const StaticContentDescriptor& descriptor) {
    oru::objptr_t<IRawContent> content;
    EXPECT_EQ(holder->GetContent(descriptor, &content), 0);
    if (!content) return "";
    oru::anyptr_holder_t raw;
    EXPECT_EQ(content->GetContent(&raw), 0);
    if (raw.serid != serids::kSecurityNews || raw.value == nullptr) return "";
    // The text is copied into the returned string before content, which gave the value, is
    // released.
    return static_cast<const SecurityNews*>(raw.value)->contentId.c_str();
  }

  // Declared first, so the count is taken before the other members and the holder exist.
  const int32_t start_count = oru::GetModuleObjectCount();
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  oru::objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  // Built from meta, so it has to be declared after it.
  oru::objptr_t<oru_host::StorageSerializer> serializer = oru_host::StorageSerializer::Create(meta.get());
  product_platform::test::LogicTestSetting setting;
  StaticContentHolder* holder = nullptr;
};

TEST_F(StaticContentHolderTest, TheCabinetWinsOverTheDefaultFolder) {
  WriteCabinet({{"a.cnt", Metafile({{"#Lumo && #NotPlux", NumberedContentId(1)}})},
                {"readme.txt", "not a metafile"},
                {"B.CNT", Metafile({{"#Trq", NumberedContentId(2)}})}});
  // A valid metafile that must not show up: once the cabinet gives metafiles, the folder is not
  // added to them.
  WriteFile(DefaultFolder() + "/c.cnt", Metafile({{"", NumberedContentId(3)}}));
  Make()->Load();
  const auto descriptors = Descriptors();
  ASSERT_EQ(descriptors.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // The text file between the two metafiles leaves no gap in the indexes.
    EXPECT_EQ(descriptors[i].index, i);
    EXPECT_EQ(descriptors[i].serid, serids::kSecurityNews);
    EXPECT_TRUE(descriptors[i].text.empty());
  }
  // Filters are stored expanded. #NotPlux stands for two product types, so both must differ.
  EXPECT_EQ(std::string(descriptors[0].filter.c_str()),
            "ProductType == \"lumo\" && (ProductType != \"pluxpc\" && ProductType != \"pluxfs\")");
  EXPECT_EQ(std::string(descriptors[1].filter.c_str()), "ProductType == \"trq\"");
  EXPECT_EQ(IdOf(descriptors[0]), NumberedContentId(1));
  EXPECT_EQ(IdOf(descriptors[1]), NumberedContentId(2));
  EXPECT_EQ(setting.CountContaining("Number of descriptors: 2, number of contents: 2"), 1u);
}

TEST_F(StaticContentHolderTest, IndexesCountOnlyEntriesWithContent) {
  // The second entry has no content and gets no index, so the entries of two.cnt go on at 1 and
  // index i holds id i + 1.
  WriteCabinet({{"one.cnt", Metafile({{"first", NumberedContentId(1)}, {"#Plux", ""}})},
                {"two.cnt", Metafile({{"", NumberedContentId(2)}, {"", NumberedContentId(3)},
                                      {"", NumberedContentId(4)}})}});
  Make()->Load();
  const auto descriptors = Descriptors();
  ASSERT_EQ(descriptors.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(descriptors[i].index, i);
    EXPECT_EQ(IdOf(descriptors[i]), NumberedContentId(i + 1));
  }
  EXPECT_EQ(setting.CountContaining("Empty content, filter: #Plux"), 1u);
  EXPECT_EQ(setting.CountContaining("Empty content, filter: "), 1u);
  // The number traced per file includes the empty entry: 2 and 3 are traced, but 4 descriptors
  // exist.
  EXPECT_EQ(setting.CountContaining("Loaded 2 static contents from file: 'one.cnt'"), 1u);
  EXPECT_EQ(setting.CountContaining("Loaded 3 static contents from file: 'two.cnt'"), 1u);

  // Loaded once: a second Load only traces.
  holder->Load();
  EXPECT_EQ(Descriptors().size(), 4u);
  EXPECT_EQ(setting.CountContaining("Static content already loaded"), 1u);
  EXPECT_EQ(setting.CountContaining("Load static content..."), 1u);
}

TEST_F(StaticContentHolderTest, BrokenMetafilesAndBadIdsAreLeftOut) {
  // Three kinds of damage: text that is not JSON, valid JSON of another type, and one bad id
  // beside a good one. The first two cost their whole file, the third just its entry, and the load
  // goes on after each.
  WriteCabinet({{"a.cnt", "{ not json"},
                {"b.cnt", "{\"$type\": 1909778096, \"contentId\": \"" + NumberedContentId(9) + "\"}"},
                {"c.cnt", Metafile({{"", "not-a-guid"}, {"", NumberedContentId(5)}})}});
  Make()->Load();
  const auto descriptors = Descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  // The entry left out before it used up no index.
  EXPECT_EQ(descriptors[0].index, 0u);
  EXPECT_EQ(IdOf(descriptors[0]), NumberedContentId(5));
  EXPECT_EQ(setting.CountContaining("Containted serializable doesn`t match the requested one"), 1u);
  EXPECT_EQ(setting.CountContaining("Invalid GUID."), 1u);
  // Not JSON: the reader's code, traced; a bad id: traced and left out.
  EXPECT_EQ(setting.CountContaining("CheckResultFailedException - 0x80000046 (Invalid argument)"), 1u);
  EXPECT_TRUE(setting.HasLine(300, "bl\t[StaticContentHolder]\tStatic content left out: Invalid GUID."));
  // The load finished: it is not run again.
  holder->Load();
  EXPECT_EQ(setting.CountContaining("Static content already loaded"), 1u);
}

TEST_F(StaticContentHolderTest, BuiltInContentObjects) {
  WriteCabinet({{"a.cnt", Metafile({{"", NumberedContentId(7)}})}});
  Make()->Load();
  {
    const auto descriptors = Descriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    oru::objptr_t<IRawContent> content;
    ASSERT_EQ(holder->GetContent(descriptors[0], &content), 0);
    oru::objptr_t<IContentSource> source;
    ASSERT_EQ(content->QueryInterface(IContentSource::iid, source.put_void()), 0);
    uint32_t code = 0;
    ASSERT_EQ(source->GetSource(&code), 0);
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(content->Reserved6(), oru::eNotImplemented);
    // The call succeeds but does not write, so the 9 is still there afterwards.
    uint32_t state = 9;
    EXPECT_EQ(content->GetContentState(&state), 0);
    EXPECT_EQ(state, 9u);
    oru::anyptr_holder_t raw;
    // Set beforehand to show that GetContent replaces the allocator with null and does not leave
    // the caller's in place.
    raw.allocator = oru::abi_v1_allocator(&setting.allocator);
    ASSERT_EQ(content->GetContent(&raw), 0);
    EXPECT_EQ(raw.allocator.get(), nullptr);
    EXPECT_EQ(raw.serid, serids::kSecurityNews);
    ContentId id;
    ASSERT_EQ(content->GetId(&id), 0);
    EXPECT_EQ(id.bytes[3], 7);
    oru::string16_t path;
    ASSERT_EQ(content->GetContentFolder(&path), 0);
    // The folder is the default folder even though this content came from the cabinet.
    EXPECT_EQ(path.view(), folder.Wide() + u"\\ipm\\default");
    // Starts non-null, so the null below shows that a refused query clears the pointer.
    void* out = &raw;
    EXPECT_EQ(content->QueryInterface(0x12345678, &out), oru::eNoInterface);
    EXPECT_EQ(out, nullptr);

    // A content over it is default content.
    const auto wrapped = CreateContent(&setting.locator, content.get(), IpmLocale{}, {});
    EXPECT_FALSE(wrapped->IsNotDefault());

    StaticContentDescriptor outside;
    // One content is loaded, so 0 is the only valid index and 1 is just past the end.
    outside.index = 1;
    oru::objptr_t<IRawContent> none;
    EXPECT_EQ(holder->GetContent(outside, &none), oru::MakeResult(0x8000005E));
    EXPECT_FALSE(none);
  }
  holder->Release();
  // Cleared so that the fixture's destructor does not release it a second time.
  holder = nullptr;
  EXPECT_EQ(oru::GetModuleObjectCount(), start_count);
}

// Without a cabinet the failed extraction is traced and the folder is used. The files are written
// in reverse, so the expected order is that of the sorted paths and not of creation.
TEST_F(StaticContentHolderTest, TheDefaultFolderInPathOrder) {
  WriteFile(DefaultFolder() + "/b.cnt", Metafile({{"", NumberedContentId(2)}}));
  WriteFile(DefaultFolder() + "/A.cnt", Metafile({{"", NumberedContentId(1)}}));
  // This and the next files hold valid metafiles, so it is their names or place that excludes
  // them: another extension, no dot, a longer extension, and a subfolder, which is not searched.
  WriteFile(DefaultFolder() + "/readme.txt", Metafile({{"", NumberedContentId(3)}}));
  WriteFile(DefaultFolder() + "/cnt", Metafile({{"", NumberedContentId(4)}}));
  WriteFile(DefaultFolder() + "/a.cntx", Metafile({{"", NumberedContentId(5)}}));
  std::filesystem::create_directories(DefaultFolder() + "/x");
  WriteFile(DefaultFolder() + "/x/c.cnt", Metafile({{"", NumberedContentId(6)}}));
  Make()->Load();
  const auto descriptors = Descriptors();
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_EQ(IdOf(descriptors[0]), NumberedContentId(1));
  EXPECT_EQ(IdOf(descriptors[1]), NumberedContentId(2));
  EXPECT_EQ(setting.CountContaining("Found 2 content's files in default folder:"), 1u);
  EXPECT_EQ(setting.CountContaining("File: "), 2u);
  EXPECT_EQ(setting.CountContaining("Content files extract error: Cabinet error - native code: "), 1u);
}

// The cabinet opens without an error here; having no metafile in it is reason enough to turn to
// the folder.
TEST_F(StaticContentHolderTest, ACabinetWithoutMetafilesSendsToTheFolder) {
  WriteCabinet({{"readme.txt", "nothing"}});
  WriteFile(DefaultFolder() + "/a.cnt", Metafile({{"", NumberedContentId(1)}}));
  Make()->Load();
  EXPECT_EQ(Descriptors().size(), 1u);
  EXPECT_EQ(setting.CountContaining("No metafiles found in cab archive"), 1u);
  EXPECT_EQ(setting.CountContaining("Found 1 content's files in default folder:"), 1u);
}

TEST_F(StaticContentHolderTest, WithoutTheDataFolderTheLogicIsNotMade) {
  environment.FailExpansion(oru::MakeResult(0x80000077));
  product_platform::ILogic* made = nullptr;
  try {
    kStaticContentHolderRegistration.creator(&made, setting.context);
    FAIL() << "made";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000077));
  }
  // The creator threw before it handed anything out, so there is nothing to release.
  EXPECT_EQ(made, nullptr);
}

TEST_F(StaticContentHolderTest, Aliases) {
  struct Case {
    const char* filter;
    const char* expanded;
  };
  for (const Case& c : {
           // An alias for two product types is put in parentheses, so that it stays one term
           // beside && or ||.
           Case{"#Lumo && #NotPlux",
                "ProductType == \"lumo\" && (ProductType != \"pluxpc\" && ProductType != \"pluxfs\")"},
           Case{"!#NotLumo", "!ProductType != \"lumo\""},
           Case{"#lumo || #Other || # x", "#lumo || #Other || # x"},
           Case{"#Lumo2", "ProductType == \"lumo\"2"},
           Case{"#Plux ||\r\n\t#NotWob", "(ProductType == \"pluxpc\" || ProductType == \"pluxfs\") ||ProductType != \"wob\""},
           Case{"(Trq or XNotWob", "(Trq or XNotWob"},
           Case{"", ""},
       }) {
    EXPECT_EQ(std::string(StaticContentHolder::ExpandAliases(oru::string8_t(c.filter)).c_str()), c.expanded)
        << c.filter;
  }
  // Unlike the static function above, this method changes the string in place and traces the
  // result, so it needs a holder.
  oru::string8_t filter("#Trq");
  Make()->ExpandFilterAliases(filter);
  EXPECT_EQ(std::string(filter.c_str()), "ProductType == \"trq\"");
  EXPECT_EQ(setting.CountContaining("Result filter: ProductType == \"trq\""), 1u);
}

TEST(StaticContentHolderNamesTest, MetafileNamesAndCabinetErrors) {
  struct NameCase {
    const char16_t* name;
    bool metafile;
  };
  // Only the end of the name counts, in either letter case, and the dot is required. A folder part
  // called a.cnt does not make the file below it a metafile, while a bare .cnt is accepted.
  for (const NameCase& c : {NameCase{u"a.cnt", true}, NameCase{u"B.CNT", true}, NameCase{u"x\\c.Cnt", true},
                            NameCase{u"cnt", false}, NameCase{u"a.cntx", false}, NameCase{u"a.cnt\\b", false},
                            NameCase{u"d.cnt/readme", false}, NameCase{u".cnt", true}}) {
    EXPECT_EQ(StaticContentHolder::IsMetafileName(oru::string16_t(c.name)), c.metafile);
  }
  struct ErrorCase {
    int32_t native;
    int32_t fdi;
    bool failed;
    const char* text;
  };
  // The failed flag decides first: codes 2 and 1 give an error text when it is set and "No cabinet
  // error found" when it is not. FDI code 12 has no text of its own and gets the general one, with
  // both numbers still shown.
  for (const ErrorCase& c :
       {ErrorCase{2, 1, true, "Cabinet error - native code: 2, FDI code: 1(Cabinet not found)"},
        ErrorCase{2, 1, false, "No cabinet error found"},
        ErrorCase{-5, 12, true, "Cabinet error - native code: -5, FDI code: 12(Unknown error)"},
        ErrorCase{0, 11, true, "Cabinet error - native code: 0, FDI code: 11(Aborted)"}}) {
    EXPECT_EQ(std::string(StaticContentHolder::FormatCabinetError(c.native, c.fdi, c.failed).c_str()), c.text);
  }
}

}  // namespace
}  // namespace ipm
