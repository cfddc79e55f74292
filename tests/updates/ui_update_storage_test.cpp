#include "updates/ui_update_storage.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "platform_utils/zipper.h"
#include "runtime/exception.h"
#include "win32/files/files.h"
#include "win32/files/pending_file_operations.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"

namespace updates {
namespace {

// Test texts as the library's 16-bit strings, and back.
oru::string16_t Wide(const std::string& text) {
  const std::u16string wide = oru::test::Widen(text);
  return oru::string16_t(wide.data(), static_cast<uint32_t>(wide.size()));
}
std::u16string Std(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }
using oru::test::Widen;

std::string Sha256(const std::string& text, bool lower = false) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string filename;
  std::string checksum;
};

std::string IndexJson(const std::vector<Entry>& originals, const std::vector<Entry>& updates) {
  auto list = [](const std::vector<Entry>& entries) {
    std::string text = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string name;
      for (const char c : entries[i].filename) {
        if (c == '\\' || c == '"') name.push_back('\\');
        name.push_back(c);
      }
      // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
      // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
      if (i > 0) text += ',';
      text += "{\"filename\":\"";
      text += name;
      text += "\",\"checksum\":\"";
      text += entries[i].checksum;
      text += "\"}";
    }
    return text + "]";
  };
  return "{\"originalFiles\":" + list(originals) + ",\"updateFiles\":" + list(updates) + "}";
}

const std::map<std::string, std::string> kOldFiles = {{"a.js", "old a"}, {"b.js", "old b"}};
const std::map<std::string, std::string> kNewFiles = {{"a.js", "new a"}, {"b.js", "new b"}};

class UiUpdateStorageTest : public ::testing::Test {
 protected:
  UiUpdateStorageTest() {
    environment.SetVariable(u"ProductFolder", Widen(product.string()));
    environment.SetVariable(u"DataFolder", Widen(data.string()));
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(oru::IFileFactory::iid, files.get());
    locator.Provide(oru::IJsonStorageFactory2::iid, json.get());
    locator.Provide(oru::IStorageSerializer2::iid, serializer.get());
    locator.Provide(IMetaInfoProvider::iid, meta.get());
    for (const auto& [name, text] : kOldFiles) Write(product / name, text);
  }
  ~UiUpdateStorageTest() override { win32::ClearCallFailures(); }

  std::filesystem::path StorageFolder() const { return data / "UpdatableUi" / "c1"; }

  // The product as it was, no data, no traces, nothing listed for the boot.
  void Reset() {
    win32::SetBootIdForTesting(u"cleanup");
    win32::RunPendingFileOperations();
    win32::SetBootIdForTesting(u"boot-1");
    std::filesystem::remove_all(product);
    std::filesystem::remove_all(data);
    for (const auto& [name, text] : kOldFiles) Write(product / name, text);
    tracer.ClearRecords();
  }

  // The package of the new files and an index over them: each original
  // checked against the product as it is, unless given.
  void WritePackage(const std::string& index, const std::map<std::string, std::string>& contents = kNewFiles) {
    const std::filesystem::path staging = root.path() + "/staging";
    std::filesystem::create_directories(staging);
    Write(staging / "index.json", index);
    std::filesystem::create_directories(StorageFolder());
    zipper::ZipWriter writer(6);
    ASSERT_TRUE(writer.Open(Wide((StorageFolder() / "data.zip").string())));
    ASSERT_TRUE(writer.AddFile(Wide((staging / "index.json").string()), u"index.json"));
    for (const auto& [name, text] : contents) {
      Write(staging / name, text);
      ASSERT_TRUE(writer.AddFile(Wide((staging / name).string()), Widen(name).c_str()));
    }
    ASSERT_TRUE(writer.Close());
  }
  void WriteMatchingPackage() {
    WritePackage(IndexJson({{"a.js", Sha256("old a")}, {"b.js", Sha256("old b")}},
                           {{"a.js", Sha256("new a")}, {"b.js", Sha256("new b")}}));
  }

  UiUpdateStorage Storage() { return UiUpdateStorage(&locator, &tracer, u"c1"); }

  std::map<std::string, std::string> ProductFiles() const {
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(product)) {
      found[item.path().filename().string()] = Read(item.path());
    }
    return found;
  }
  bool HasLine(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  size_t CountContaining(uint32_t level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }
  // The layer's full form of a test path.
  static std::u16string FullPath(const std::filesystem::path& path) {
    std::string full = "C:" + path.string();
    std::replace(full.begin(), full.end(), '/', '\\');
    return Widen(full);
  }

  oru::test::TempFolder root;
  const std::filesystem::path product = root.path() + "/product";
  const std::filesystem::path data = root.path() + "/data";
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer;
  oru::objptr_t<oru::IFileFactory> files = oru_host::CreateFileFactory();
  oru::objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::StorageSerializer> serializer = oru_host::StorageSerializer::Create(meta.get());
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_override{registry};
  win32::ScopedBootId boot{u"boot-1"};
};

TEST_F(UiUpdateStorageTest, ConstructionMakesTheFoldersAndNamesThePaths) {
  const UiUpdateStorage storage = Storage();
  EXPECT_TRUE(std::filesystem::is_directory(StorageFolder() / "extracted"));
  EXPECT_EQ(Std(storage.GetUpdateStoragePath()), Widen(data.string()) + u"\\UpdatableUi\\c1");
  EXPECT_EQ(Std(storage.GetUpdateStoragePath(u"rollback")), Widen(data.string()) + u"\\UpdatableUi\\c1\\rollback");
  EXPECT_EQ(Std(storage.GetPackagePath()), Widen(data.string()) + u"\\UpdatableUi\\c1\\data.zip");
  // No package yet: no digest.
  EXPECT_TRUE(storage.GetPackageHash().empty());
  Write(StorageFolder() / "data.zip", "zip bytes");
  EXPECT_EQ(std::string(storage.GetPackageHash().c_str()), Sha256("zip bytes"));

  // A file where the folder must be: no storage.
  Write(data / "UpdatableUi" / "c2", "in the way");
  EXPECT_THROW(UiUpdateStorage(&locator, &tracer, u"c2"), oru::CheckResultFailedException);
}

TEST(UiUpdateDigestTest, DigestsMatchRegardlessOfLetterCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"AB01", "ab01", true},
                                         {"ab01", "AB01", true},
                                         {"AB01", "AB02", false},
                                         {"AB01", "AB01 ", false},
                                         {"", "", true},
                                         {"", "AB", false}}) {
    EXPECT_EQ(DigestsMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
  }
}

// What each apply leaves: the result, the product files (without the files
// moved aside, which the boot deletes) and one trace.
TEST_F(UiUpdateStorageTest, ApplyReplacesOnlyWhatTheIndexAllows) {
  const std::string new_a = Sha256("new a");
  const std::string new_b = Sha256("new b");
  const std::map<std::string, std::string> updated = {{"a.js", "new a"}, {"b.js", "new b"}};
  struct Case {
    const char* name;
    std::string index;
    // MoveFileExW calls that succeed before `failures` of them are refused.
    uint32_t skip;
    uint32_t failures;
    UiUpdateApplyResult result;
    std::map<std::string, std::string> product_after;
    uint32_t level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"matching originals",
       IndexJson({{"a.js", Sha256("old a")}, {"b.js", Sha256("old b")}}, {{"a.js", new_a}, {"b.js", new_b}}), 0, 0,
       UiUpdateApplyResult::kApplied, updated, 700, "Creating rollback for "},
      {"lower-case checksums", IndexJson({{"a.js", Sha256("old a", true)}}, {{"a.js", Sha256("new a", true)}}), 0, 0,
       UiUpdateApplyResult::kApplied, {{"a.js", "new a"}, {"b.js", "old b"}}, 700, "Replacing "},
      {"a wrong original", IndexJson({{"a.js", Sha256("other a")}}, {{"a.js", new_a}}), 0, 0,
       UiUpdateApplyResult::kFailed, kOldFiles, 500,
       "Hash not match for a.js. Expected " + Sha256("other a") + ", calculated " + Sha256("old a")},
      {"a wrong new file", IndexJson({}, {{"a.js", Sha256("other a")}}), 0, 0, UiUpdateApplyResult::kFailed, kOldFiles,
       300, "Update files invalid"},
      {"a new file without product counterpart", IndexJson({}, {{"a.js", new_a}, {"c.js", Sha256("new c")}}), 0, 0,
       UiUpdateApplyResult::kFailed, kOldFiles, 300, "Failed to prepare rollback"},
      {"empty update files", IndexJson({{"a.js", Sha256("old a")}}, {}), 0, 0, UiUpdateApplyResult::kApplied,
       kOldFiles, 700, "Try apply update from c1"},
      {"not JSON", "{\"originalFiles\":", 0, 0, UiUpdateApplyResult::kFailed, kOldFiles, 300,
       "Failed to read index, rc 0x80000046"},
      // Refused before anything moved: nothing to restore.
      {"the first rename refused", IndexJson({}, {{"a.js", new_a}}), 0, 1, UiUpdateApplyResult::kFailed, kOldFiles,
       300, "Failed to replace files"},
      // a.js: aside, new file in, listed (3 calls); then b.js's first rename.
      {"the second replacement refused", IndexJson({}, {{"a.js", new_a}, {"b.js", new_b}}), 3, 1,
       UiUpdateApplyResult::kFailedRestored, kOldFiles, 700, "Try rollback c1 using "},
      // ... and the first rename of the restore as well.
      {"the restore refused too", IndexJson({}, {{"a.js", new_a}, {"b.js", new_b}}), 3, 2,
       UiUpdateApplyResult::kFailedRestoreAtReboot, {{"a.js", "new a"}, {"b.js", "old b"}}, 300,
       "Try to do rollback on reboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WritePackage(c.index, {{"a.js", "new a"}, {"b.js", "new b"}, {"c.js", "new c"}});
    if (c.failures > 0) win32::InjectCallFailureAfter("MoveFileExW", win32::kErrorSharingViolation, c.skip, c.failures);
    EXPECT_EQ(Storage().Apply(), c.result);
    win32::ClearCallFailures();
    std::map<std::string, std::string> after = ProductFiles();
    for (auto it = after.begin(); it != after.end();) {
      const bool aside = it->first.ends_with(".unmod") || it->first.ends_with(".mod");
      it = aside ? after.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, c.product_after);
    EXPECT_GE(CountContaining(c.level, c.line), 1u) << c.line;
    if (c.result == UiUpdateApplyResult::kFailed) {
      EXPECT_EQ(ProductFiles(), kOldFiles) << "untouched";
    }
    // The staged copies never stay.
    for (const auto& item : ProductFiles()) EXPECT_FALSE(item.first.ends_with(".new")) << item.first;
  }
}

TEST_F(UiUpdateStorageTest, AnAppliedUpdateKeepsRollbackCopiesAndRollsBack) {
  WriteMatchingPackage();
  ASSERT_EQ(Storage().Apply(), UiUpdateApplyResult::kApplied);
  EXPECT_EQ(Read(product / "a.js"), "new a");
  EXPECT_EQ(Read(product / "b.js"), "new b");
  EXPECT_EQ(Read(StorageFolder() / "rollback" / "a.js"), "old a");
  EXPECT_EQ(Read(StorageFolder() / "rollback" / "b.js"), "old b");
  EXPECT_EQ(Read(product / "a.js.unmod"), "old a");
  EXPECT_EQ(win32::PendingDeletions(),
            (std::vector<std::u16string>{FullPath(product / "a.js.unmod"), FullPath(product / "b.js.unmod")}));

  // A later storage object for the same content knows it from its folder.
  ASSERT_EQ(Storage().Rollback(), 0);
  EXPECT_EQ(Read(product / "a.js"), "old a");
  EXPECT_EQ(Read(product / "b.js"), "old b");
  EXPECT_EQ(Read(product / "a.js.mod"), "new a");
  EXPECT_EQ(win32::PendingDeletions().size(), 4u);
  EXPECT_EQ(win32::PendingDeletions()[2], FullPath(product / "a.js.mod"));

  // A second apply starts again from the package.
  ASSERT_EQ(Storage().Apply(), UiUpdateApplyResult::kApplied);
  EXPECT_EQ(Read(product / "a.js"), "new a");
  EXPECT_EQ(Read(StorageFolder() / "rollback" / "a.js"), "old a");

  win32::ScopedBootId next_boot(u"boot-2");
  win32::RunPendingFileOperations();
  EXPECT_EQ(ProductFiles(), (std::map<std::string, std::string>{{"a.js", "new a"}, {"b.js", "new b"}}));

  Storage().RemoveData();
  EXPECT_FALSE(std::filesystem::exists(StorageFolder()));
  EXPECT_TRUE(HasLine(700, "Removing data for c1"));
}

TEST_F(UiUpdateStorageTest, ARestoreRefusedNowIsDoneByTheNextBoot) {
  WriteMatchingPackage();
  ASSERT_EQ(Storage().Apply(), UiUpdateApplyResult::kApplied);
  {
    // The first rename refused, as for a file in use; listing for the boot works.
    win32::ScopedCallFailure refused("MoveFileExW", win32::kErrorSharingViolation, 1);
    EXPECT_NE(Storage().Rollback(), 0);
  }
  EXPECT_EQ(Read(product / "a.js"), "new a");
  EXPECT_EQ(Read(product / "b.js"), "new b");
  const std::u16string a = FullPath(product / "a.js");
  const std::u16string a_aside = FullPath(product / "a.js.mod");
  const std::u16string a_copy = FullPath(StorageFolder() / "rollback" / "a.js");
  std::vector<win32::PendingFileOperation> listed = win32::PendingFileOperations();
  ASSERT_EQ(listed.size(), 12u);
  // The two ".unmod" of the apply, then per file: the aside name freed, the
  // product file moved aside, the copy moved in, the product file back when
  // the copy did not move, the aside deleted.
  const std::vector<win32::PendingFileOperation> for_a{
      {a_aside, u""}, {a, a_aside}, {a_copy, a}, {a_aside, a}, {a_aside, u""}};
  EXPECT_EQ(std::vector<win32::PendingFileOperation>(listed.begin() + 2, listed.begin() + 7), for_a);
  EXPECT_GE(CountContaining(300, "Failed to rename " + product.string()), 1u);

  win32::ScopedBootId next_boot(u"boot-2");
  EXPECT_EQ(win32::RunPendingFileOperations(), 12u);
  EXPECT_EQ(ProductFiles(), kOldFiles);
}

TEST_F(UiUpdateStorageTest, ABootRestoreWithoutItsCopyKeepsTheProductFile) {
  WriteMatchingPackage();
  ASSERT_EQ(Storage().Apply(), UiUpdateApplyResult::kApplied);
  {
    win32::ScopedCallFailure refused("MoveFileExW", win32::kErrorSharingViolation, 1);
    EXPECT_NE(Storage().Rollback(), 0);
  }
  std::filesystem::remove(StorageFolder() / "rollback" / "a.js");
  win32::ScopedBootId next_boot(u"boot-2");
  win32::RunPendingFileOperations();
  EXPECT_EQ(ProductFiles(), (std::map<std::string, std::string>{{"a.js", "new a"}, {"b.js", "old b"}}));
}

TEST_F(UiUpdateStorageTest, RollbackWithoutAReadableIndexWaitsForTheReboot) {
  EXPECT_EQ(Storage().Rollback(), 2);
  EXPECT_EQ(CountContaining(300, "Failed to read index, rc 0x80010102"), 1u);
  EXPECT_EQ(ProductFiles(), kOldFiles);
  // No package to unpack.
  EXPECT_EQ(Storage().Apply(), UiUpdateApplyResult::kFailed);
  EXPECT_EQ(CountContaining(300, "Failed to extract update from "), 1u);
}

// Index names must stay below the folders they are joined to.
TEST_F(UiUpdateStorageTest, UnsafeIndexNamesLeaveTheProductUntouched) {
  Write(root.path() + "/x.dll", "outside");
  for (const char* name : {"..\\x.dll", "C:\\x", "\\x", "a:b", "../x.dll", "sub\\..\\..\\x.dll", "", "."}) {
    SCOPED_TRACE(name);
    Reset();
    WritePackage(IndexJson({}, {{"a.js", Sha256("new a")}, {name, Sha256("new a")}}));
    EXPECT_EQ(Storage().Apply(), UiUpdateApplyResult::kFailed);
    EXPECT_EQ(CountContaining(300, "Unsafe file name in index: "), 1u);
    EXPECT_EQ(ProductFiles(), kOldFiles);
    EXPECT_EQ(Read(root.path() + "/x.dll"), "outside");
    EXPECT_FALSE(std::filesystem::exists(StorageFolder() / "rollback"));
  }
  // The original list is checked as well.
  Reset();
  WritePackage(IndexJson({{"..\\x.dll", Sha256("outside")}}, {{"a.js", Sha256("new a")}}));
  EXPECT_EQ(Storage().Apply(), UiUpdateApplyResult::kFailed);
  EXPECT_EQ(ProductFiles(), kOldFiles);
  // A name in a folder below is fine.
  Reset();
  Write(product / "ui" / "c.js", "old c");
  WritePackage(IndexJson({}, {{"ui\\c.js", Sha256("new c")}}), {{"ui/c.js", "new c"}});
  EXPECT_EQ(Storage().Apply(), UiUpdateApplyResult::kFailed) << "no folder is made below the rollback folder";
  EXPECT_EQ(CountContaining(300, "Unsafe file name in index: "), 0u);
  EXPECT_EQ(CountContaining(300, "Failed to copy "), 1u);
}

}  // namespace
}  // namespace updates
