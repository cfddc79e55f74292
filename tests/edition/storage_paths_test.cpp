#include "edition/storage_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_environment.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace edition {
namespace {

using PathFunction = oru::string16_t (*)(IEnvironment*);

std::u16string Text(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

TEST(StoragePathsTest, TheFilesLieInTheDataFolderAfterOneSeparator) {
  struct Case {
    std::u16string data;
    std::u16string settings;
    std::u16string storage;
  };
  const Case cases[] = {
      {u"C:\\ProgramData\\Data\\", u"C:\\ProgramData\\Data\\settings_vant.kvdb",
       u"C:\\ProgramData\\Data\\storage_vant.kvdb"},
      {u"C:\\ProgramData\\Data", u"C:\\ProgramData\\Data\\settings_vant.kvdb",
       u"C:\\ProgramData\\Data\\storage_vant.kvdb"},
      {u"/var/lib/ztr/", u"/var/lib/ztr/settings_vant.kvdb", u"/var/lib/ztr/storage_vant.kvdb"},
  };
  for (const Case& c : cases) {
    oru::test::FakeEnvironment environment;
    environment.SetVariable(u"Data", c.data);
    environment.SetVariable(u"ProductType", u"vant");
    EXPECT_EQ(Text(GetSettingsStorageFilePath(&environment)), c.settings);
    EXPECT_EQ(Text(GetStorageFilePath(&environment)), c.storage);
  }
}

TEST(StoragePathsTest, ANullEnvironmentOrAFailedExpansionThrowsItsCheck) {
  for (const PathFunction function : {&GetSettingsStorageFilePath, &GetStorageFilePath}) {
    EXPECT_THROW(function(nullptr), oru::CheckFailedException);
    oru::test::FakeEnvironment environment;
    environment.FailExpansion(oru::MakeResult(0x80010102));
    try {
      function(&environment);
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), oru::MakeResult(0x80010102));
    }
  }
}

}  // namespace
}  // namespace edition
