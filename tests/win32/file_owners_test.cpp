#include "win32/files/file_owners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/files/files.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

class FileOwnersTest : public test::IdentityFixture {
 protected:
  // A new file made through the layer: true when it was created.
  bool Create(const std::string& name, DWORD* error = nullptr) {
    const HANDLE file =
        CreateFileW(dir_.Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error != nullptr) *error = GetLastError();
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }
  std::string OwnerOf(const std::string& name) {
    SidBytes owner;
    if (!GetFileOwner(dir_.Wide(name).c_str(), &owner)) return "(failed " + std::to_string(GetLastError()) + ")";
    return SidToString(owner);
  }
  void Impersonate(const Identity& identity, DWORD session) {
    const HANDLE token = TokenOf(identity, session);
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    CloseHandle(token);
  }

  TempFolder dir_;
  const Identity u_ = User(u"U", 1001);
  const Identity v_ = User(u"V", 1002);
};

TEST_F(FileOwnersTest, AFileCreatedWhileImpersonatingIsTheClientsAndOthersTheProcesss) {
  ASSERT_TRUE(Create("before"));
  Impersonate(u_, 1);
  ASSERT_TRUE(Create("client"));
  // Opening an existing file as the client leaves its owner.
  const HANDLE opened = CreateFileW(dir_.Wide("before").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  CloseHandle(opened);
  ASSERT_TRUE(RevertToSelf());
  ASSERT_TRUE(Create("after"));
  std::ofstream(dir_.File("outside")) << "x";
  EXPECT_EQ(OwnerOf("client"), SidToString(u_.user));
  const std::string process = SidToString(GetProcessIdentity().user);
  for (const char* name : {"before", "after", "outside"}) EXPECT_EQ(OwnerOf(name), process) << name;
  EXPECT_EQ(OwnerOf("missing"), "(failed 2)");
  // A name created anew after the client's file went is the creator's.
  ASSERT_TRUE(DeleteFileW(dir_.Wide("client").c_str()));
  ASSERT_TRUE(Create("client"));
  EXPECT_EQ(OwnerOf("client"), process);
}

TEST_F(FileOwnersTest, AClientCreatesFilesOnlyWhereItMayWrite) {
  std::filesystem::create_directories(dir_.File("mine/sub"));
  std::filesystem::create_directories(dir_.File("minex"));
  SetUserWritableFolders(u_.user, {dir_.Wide("mine")});
  std::ofstream(dir_.File("existing")) << "x";
  struct Case {
    const Identity* as;  // null: the process itself
    const char* name;
    DWORD error;  // 0: created
  };
  const Case cases[] = {
      {&u_, "mine/a", 0},
      {&u_, "mine/sub/b", 0},
      {&u_, "elsewhere", 5},
      {&u_, "minex/c", 5},
      {&v_, "elsewhere-v", 0},
      {nullptr, "elsewhere-self", 0},
  };
  DWORD session = 10;
  for (const Case& c : cases) {
    if (c.as != nullptr) Impersonate(*c.as, ++session);
    DWORD error = 0;
    const bool created = Create(c.name, &error);
    RevertToSelf();
    EXPECT_EQ(created, c.error == 0) << c.name;
    if (!created) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(dir_.File(c.name)), c.error == 0) << c.name;
  }
  // What is there already opens as before.
  Impersonate(u_, 30);
  const HANDLE opened =
      CreateFileW(dir_.Wide("existing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(opened, INVALID_HANDLE_VALUE);
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  RevertToSelf();
  // Lifted by an empty list and by the model's reset.
  SetUserWritableFolders(u_.user, {});
  Impersonate(u_, 31);
  EXPECT_TRUE(Create("lifted"));
  RevertToSelf();
  SetUserWritableFolders(u_.user, {dir_.Wide("mine")});
  ResetIdentityModel();
  Impersonate(u_, 32);
  EXPECT_TRUE(Create("reset"));
  EXPECT_EQ(OwnerOf("mine/a"), SidToString(GetProcessIdentity().user));
}

}  // namespace
}  // namespace win32
