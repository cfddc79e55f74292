#include "win32/security/dpapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/security/acl.h"
#include "win32/system/call_log.h"

namespace win32 {
namespace {

using Bytes = std::vector<BYTE>;
using oru::test::TempFolder;

DATA_BLOB Blob(Bytes& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

Bytes Take(DATA_BLOB& blob) {
  Bytes bytes(blob.pbData, blob.pbData + blob.cbData);
  LocalFree(blob.pbData);
  blob = DATA_BLOB{0, nullptr};
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DpapiTest : public test::IdentityFixture {
 protected:
  DpapiTest() : key_folder(folder.path()) {}

  // 0 and the protected blob, or the error.
  DWORD Protect(Bytes data, Bytes entropy, DWORD flags, Bytes* out) {
    DATA_BLOB in = Blob(data);
    DATA_BLOB extra = Blob(entropy);
    DATA_BLOB result{0, nullptr};
    SetLastError(0);
    if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, flags, &result)) return GetLastError();
    *out = Take(result);
    return 0;
  }

  DWORD Unprotect(Bytes blob, Bytes entropy, DWORD flags, Bytes* out) {
    DATA_BLOB in = Blob(blob);
    DATA_BLOB extra = Blob(entropy);
    DATA_BLOB result{0, nullptr};
    SetLastError(0);
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, flags, &result)) return GetLastError();
    *out = Take(result);
    return 0;
  }

  std::string KeyFile() const { return folder.File(kDpapiKeyFileName); }

  TempFolder folder;
  ScopedDpapiKeyFolder key_folder;
};

TEST_F(DpapiTest, RoundTripsForTheUserAndTheMachine) {
  const Bytes entropy(16, 0xE7);
  for (const DWORD flags : {0u, CRYPTPROTECT_UI_FORBIDDEN, CRYPTPROTECT_LOCAL_MACHINE}) {
    for (const Bytes& data : {Bytes{0x01}, Bytes(), Bytes(1000, 0x33)}) {
      Bytes blob;
      ASSERT_EQ(Protect(data, entropy, flags, &blob), 0u) << flags;
      EXPECT_EQ(blob.size(), 20 + data.size() + 16) << "version, scope, nonce, ciphertext, tag";
      Bytes back;
      ASSERT_EQ(Unprotect(blob, entropy, 0, &back), 0u) << flags;
      EXPECT_EQ(back, data);
    }
  }
  Bytes a;
  Bytes b;
  ASSERT_EQ(Protect({1, 2, 3}, {}, 0, &a), 0u);
  ASSERT_EQ(Protect({1, 2, 3}, {}, 0, &b), 0u);
  EXPECT_NE(a, b) << "a fresh nonce each time";
}

TEST_F(DpapiTest, WrongEntropyDamageAndOtherUsersGiveInvalidData) {
  Bytes blob;
  ASSERT_EQ(Protect({9, 8, 7}, Bytes(16, 1), 0, &blob), 0u);
  Bytes out;
  EXPECT_EQ(Unprotect(blob, Bytes(16, 2), 0, &out), kErrorInvalidData);
  EXPECT_EQ(Unprotect(blob, {}, 0, &out), kErrorInvalidData);
  for (const size_t at : {size_t{0}, size_t{4}, size_t{10}, size_t{21}, blob.size() - 1}) {
    Bytes damaged = blob;
    damaged[at] ^= 0x40;
    EXPECT_EQ(Unprotect(damaged, Bytes(16, 1), 0, &out), kErrorInvalidData) << at;
  }
  EXPECT_EQ(Unprotect(Bytes(35, 0), {}, 0, &out), kErrorInvalidData) << "shorter than a blob";

  Bytes machine;
  ASSERT_EQ(Protect({5}, {}, CRYPTPROTECT_LOCAL_MACHINE, &machine), 0u);
  HANDLE token = TokenOf(User(u"other", 1600));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(Unprotect(blob, Bytes(16, 1), 0, &out), kErrorInvalidData) << "another user's blob";
  ASSERT_EQ(Unprotect(machine, {}, 0, &out), 0u);
  EXPECT_EQ(out, Bytes{5});
  Bytes theirs;
  ASSERT_EQ(Protect({6}, {}, 0, &theirs), 0u);
  RevertToSelf();
  CloseHandle(token);
  EXPECT_EQ(Unprotect(theirs, {}, 0, &out), kErrorInvalidData);
  ASSERT_EQ(Unprotect(blob, Bytes(16, 1), 0, &out), 0u);
}

TEST_F(DpapiTest, MachineKeyIsMadeOnceOwnerOnlyAndSurvivesAFreshStart) {
  Bytes blob;
  ASSERT_EQ(Protect({1}, {}, 0, &blob), 0u);
  struct stat st {};
  ASSERT_EQ(lstat(KeyFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  const Bytes key = ReadFile(KeyFile());
  EXPECT_EQ(key.size(), 32u);
  Bytes again;
  ASSERT_EQ(Protect({1}, {}, 0, &again), 0u);
  EXPECT_EQ(ReadFile(KeyFile()), key) << "made once";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file left";

  SetDpapiKeyFolder("");
  Bytes out;
  EXPECT_EQ(Unprotect(blob, {}, 0, &out), 5u) << "no key folder";
  ScopedDpapiKeyFolder fresh(folder.path());
  ASSERT_EQ(Unprotect(blob, {}, 0, &out), 0u);
  EXPECT_EQ(out, Bytes{1});
}

TEST_F(DpapiTest, KeyFilesOthersCouldReadOrReplaceAreRefused) {
  Bytes blob;
  ASSERT_EQ(Protect({1}, {}, 0, &blob), 0u);
  const Bytes key = ReadFile(KeyFile());
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::string path = KeyFile();
  auto write = [&](const Bytes& bytes, mode_t mode) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const Case cases[] = {
      {"readable by others", [&] { write(key, 0644); }},
      {"readable by the group", [&] { write(key, 0640); }},
      {"writable by others", [&] { write(key, 0602); }},
      {"short", [&] { write(Bytes(key.begin(), key.end() - 1), 0600); }},
      {"long",
       [&] {
         Bytes longer = key;
         longer.push_back(0);
         write(longer, 0600);
       }},
      {"a link",
       [&] {
         write(key, 0600);
         std::filesystem::rename(path, folder.File("real"));
         std::filesystem::create_symlink(folder.File("real"), path);
       }},
      {"a folder",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  for (const Case& c : cases) {
    c.make();
    Bytes out{0xAA};
    EXPECT_EQ(Unprotect(blob, {}, 0, &out), 5u) << c.name;
    EXPECT_EQ(Protect({1}, {}, 0, &out), 5u) << c.name;
    EXPECT_EQ(out, Bytes{0xAA}) << c.name;
    std::filesystem::remove_all(path);
    std::filesystem::remove(folder.File("real"));
  }
  write(key, 0600);
  Bytes out;
  ASSERT_EQ(Unprotect(blob, {}, 0, &out), 0u) << "the same key, put back";
}

TEST_F(DpapiTest, ArgumentsLogAndFailuresOnDemand) {
  Bytes data{1, 2};
  DATA_BLOB in = Blob(data);
  DATA_BLOB out{0, nullptr};
  int reserved = 0;
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, &reserved, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0x8, &out));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), 87u);

  ScopedCallLog log;
  Bytes blob;
  ASSERT_EQ(Protect({1, 2, 3}, Bytes(16, 4), 0x5, &blob), 0u);
  Bytes back;
  ASSERT_EQ(Unprotect(blob, Bytes(16, 4), 0x1, &back), 0u);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"CryptProtectData data=3 entropy=16 flags=0x5",
                                                     "CryptUnprotectData data=39 entropy=16 flags=0x1"}));
  {
    ScopedCallFailure failure("CryptUnprotectData", 13, 1);
    EXPECT_EQ(Unprotect(blob, Bytes(16, 4), 0, &back), 13u);
  }
  ScopedCallFailure failure("CryptProtectData", 8, 1);
  EXPECT_EQ(Protect({1}, {}, 0, &blob), 8u);
}

}  // namespace
}  // namespace win32
