#include "platform_utils/instance_guard.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "doubles/temp_folder.h"
#include "platform_utils/scramble_object_name.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/security/acl.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

extern char** environ;

namespace platform_utils {
namespace {

using oru::test::TempFolder;

constexpr const char* kChildObjects = "ZTR_GUARD_CHILD_OBJECTS";
constexpr const char* kChildData = "ZTR_GUARD_CHILD_DATA";
constexpr const char16_t* kComputer = u"ab";
const oru::string16_t kSalt(u"salt");

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }
oru::string16_t Text(const std::u16string& s) { return oru::string16_t(s.c_str()); }

// In a child started by the tests: takes the guard "ui" of session 1 and
// exits with 0 for success, 1 for 0x80010105, 2 for anything else.
[[maybe_unused]] const bool kIsChild = [] {
  const char* objects = std::getenv(kChildObjects);
  const char* data = std::getenv(kChildData);
  if (objects == nullptr || data == nullptr) return false;
  win32::SetNamedObjectFolder(objects);
  win32::SetModelComputerName(kComputer);
  const InstanceGuardResult guard =
      CreateInstanceGuard(u"ui", &kSalt, 1, Text(std::u16string(oru::test::Widen(data))));
  _exit(guard.result == 0 && guard.state != nullptr ? 0 : guard.result == oru::MakeResult(0x80010105) ? 1 : 2);
}();

class InstanceGuardTest : public ::testing::Test {
 protected:
  InstanceGuardTest() {
    win32::SetNamedObjectFolder(m_root.File("objects"));
    win32::SetModelComputerName(kComputer);
    std::filesystem::create_directory(m_root.File("data"));
  }
  ~InstanceGuardTest() override {
    win32::SetNamedObjectFolder("");
    win32::ResetIdentityModel();
    win32::ClearCallFailures();
  }

  oru::string16_t Data() const { return Text(m_root.Wide("data")); }
  InstanceGuardResult Guard(uint32_t session, const char16_t* name = u"ui") const {
    return CreateInstanceGuard(name, &kSalt, session, Data());
  }
  std::string GuardFile(uint32_t session) const {
    const oru::string16_t name = MakeObjectName(oru::string16_t(u"ZTR.Mutex.uiMutex"), &kSalt);
    std::string file;
    for (char16_t c : Str(name)) file.push_back(static_cast<char>(c));
    return m_root.File("data/" + file + std::to_string(session));
  }

  int RunChild() const {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
    variables.push_back(std::string(kChildObjects) + "=" + m_root.File("objects"));
    variables.push_back(std::string(kChildData) + "=" + m_root.File("data"));
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempFolder m_root;
};

TEST_F(InstanceGuardTest, OneGuardPerNameSaltAndSessionUntilReleased) {
  InstanceGuardResult first = Guard(1);
  ASSERT_EQ(first.result, 0);
  ASSERT_NE(first.state, nullptr);
  EXPECT_NE(first.state->mutex, nullptr);
  EXPECT_NE(first.state->file, win32::INVALID_HANDLE_VALUE);

  // The file holds the mutex's name: "Global\" and a GUID text.
  std::ifstream in(GuardFile(1), std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(held.size(), 7u + 38u);
  EXPECT_EQ(held.substr(0, 8), "Global\\{");

  const InstanceGuardResult second = Guard(1);
  EXPECT_EQ(second.result, oru::MakeResult(0x80010105));
  EXPECT_EQ(second.state, nullptr);
  EXPECT_EQ(RunChild(), 1);
  // The refused guards leave the first one's file alone.
  EXPECT_TRUE(std::filesystem::exists(GuardFile(1)));

  // Another session has its own file and mutex.
  const InstanceGuardResult other = Guard(2);
  EXPECT_EQ(other.result, 0);
  EXPECT_NE(other.state, nullptr);

  first.state.reset();
  EXPECT_FALSE(std::filesystem::exists(GuardFile(1)));
  EXPECT_EQ(RunChild(), 0);
  const InstanceGuardResult again = Guard(1);
  EXPECT_EQ(again.result, 0);
  EXPECT_NE(again.state, nullptr);
}

TEST_F(InstanceGuardTest, WithoutANameOrAWritableFolder) {
  struct Case {
    const char16_t* name;
    oru::string16_t folder;
    oru::result_t result;
  };
  const Case cases[] = {
      {nullptr, Data(), oru::eInvalidArgument},
      {u"", Data(), oru::eInvalidArgument},
      {u"ui", Text(m_root.Wide("missing")), 0},  // no protection
      {u"ui", oru::string16_t(), 0},
  };
  for (const Case& c : cases) {
    const InstanceGuardResult guard = CreateInstanceGuard(c.name, &kSalt, 1, c.folder);
    EXPECT_EQ(guard.result, c.result);
    EXPECT_EQ(guard.state, nullptr);
  }
}

TEST_F(InstanceGuardTest, EveryoneMaySynchronizeAndModifyOnly) {
  InstanceGuardResult guard = Guard(kNoSession);
  ASSERT_NE(guard.state, nullptr);
  std::ifstream in(m_root.File("data/") + [] {
    std::string file;
    for (char16_t c : Str(MakeObjectName(oru::string16_t(u"ZTR.Mutex.uiMutex"), &kSalt))) {
      file.push_back(static_cast<char>(c));
    }
    return file;
  }(), std::ios::binary);
  const std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> dacl;
  ASSERT_TRUE(win32::GetNamedObjectDacl(name, &dacl));
  auto* acl = reinterpret_cast<win32::ACL*>(dacl.data());
  std::vector<std::pair<std::string, uint32_t>> grants;
  for (win32::DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(win32::GetAce(acl, i, &ace));
    auto* allowed = static_cast<win32::ACCESS_ALLOWED_ACE*>(ace);
    grants.emplace_back(win32::SidToString(&allowed->SidStart), allowed->Mask);
  }
  EXPECT_EQ(grants, (std::vector<std::pair<std::string, uint32_t>>{
                        {"S-1-1-0", 0x00100001}, {"S-1-5-18", 0x001F0001}, {"S-1-5-32-544", 0x001F0001}}));
}

TEST_F(InstanceGuardTest, TheFacadeSyncEventLetsEveryoneWaitAndSignalOnly) {
  const win32_utils::SecurityAttributesPtr attributes = MakeFacadeSyncSecurityAttributes();
  ASSERT_NE(attributes, nullptr);
  EXPECT_FALSE(attributes->sacl.empty()) << "the low label is kept";
  win32::HANDLE event = OpenFacadeSyncEvent(attributes.get());
  ASSERT_NE(event, nullptr);
  std::string name;
  for (char16_t c : Str(GetFacadeSyncObjectName())) name.push_back(static_cast<char>(c));
  std::vector<uint8_t> dacl;
  ASSERT_TRUE(win32::GetNamedObjectDacl(name, &dacl));
  auto* acl = reinterpret_cast<win32::ACL*>(dacl.data());
  std::vector<std::pair<std::string, uint32_t>> grants;
  for (win32::DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(win32::GetAce(acl, i, &ace));
    auto* allowed = static_cast<win32::ACCESS_ALLOWED_ACE*>(ace);
    grants.emplace_back(win32::SidToString(&allowed->SidStart), allowed->Mask);
  }
  // Neither WRITE_DAC nor WRITE_OWNER for Everyone.
  EXPECT_EQ(grants, (std::vector<std::pair<std::string, uint32_t>>{
                        {"S-1-1-0", 0x00100002}, {"S-1-5-18", 0x001F0003}, {"S-1-5-32-544", 0x001F0003}}));
  EXPECT_TRUE(win32::CloseHandle(event));
}

TEST_F(InstanceGuardTest, FailingStepsGiveEmptyStates) {
  struct Case {
    const char* call;
    win32::DWORD error;
    oru::result_t result;
  };
  const Case cases[] = {
      {"CreateMutexA", 5, oru::windows::ResultFromWin32Error(5)},
      {"WriteFile", 112, oru::eUnexpected},
      {"SetEndOfFile", 5, oru::eUnexpected},
      {"CoCreateGuid", 0x80004005, oru::eUnexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    {
      win32::ScopedCallFailure failure(c.call, c.error);
      const InstanceGuardResult guard = Guard(1);
      EXPECT_EQ(guard.result, c.result);
      EXPECT_EQ(guard.state, nullptr);
    }
    // Nothing is left behind: the next guard succeeds.
    EXPECT_FALSE(std::filesystem::exists(GuardFile(1)));
    EXPECT_EQ(Guard(1).result, 0);
  }
}

TEST_F(InstanceGuardTest, FacadeEventIsOpenedForSynchronizationWhenCreationIsRefused) {
  const std::u16string name = Str(GetFacadeSyncObjectName());
  ASSERT_EQ(name.substr(0, 7), u"Global\\");
  const oru::string16_t salt(u"6f1d2c84-93ab-4e57-b0c2-8d5e7a19f340");
  EXPECT_EQ(name.substr(7), Str(MakeObjectName(oru::string16_t(u"ZTR.Mutex.DruVantFacadeSyncObject"), &salt)));

  win32::HANDLE created = OpenFacadeSyncEvent(nullptr);
  ASSERT_NE(created, nullptr);
  win32::ScopedCallLog log;
  {
    win32::ScopedCallFailure refused("CreateEventW", 5);
    win32::HANDLE opened = OpenFacadeSyncEvent(nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(log.Count("OpenEventW"), 1u);
    std::string expected = "OpenEventW 0x00100000 ";
    for (char16_t c : name) expected.push_back(static_cast<char>(c));
    EXPECT_EQ(log.Entries().back(), expected);
    EXPECT_TRUE(win32::CloseHandle(opened));
  }
  EXPECT_TRUE(win32::CloseHandle(created));
  // Another refusal is not retried as an open.
  win32::ScopedCallFailure refused("CreateEventW", 8);
  EXPECT_EQ(OpenFacadeSyncEvent(nullptr), nullptr);
  EXPECT_EQ(log.Count("OpenEventW"), 1u);
}

TEST_F(InstanceGuardTest, SessionOfAProcess) {
  win32::AddProcess(4242, win32::MakeLocalUserIdentity(u"ui", 1600, false), u"\\Device\\HarddiskVolume3\\ui.exe", 3);
  EXPECT_EQ(GetProcessSessionId(4242), 3u);
  EXPECT_EQ(GetProcessSessionId(4243), kNoSession);
}

TEST(DataRootPathTest, JoinsWithOneBackslash) {
  struct Case {
    const char16_t* folder;
    const char16_t* file;
    const char16_t* expected;
  };
  for (const Case& c : {Case{u"C:\\data", u"f", u"C:\\data\\f"}, Case{u"C:\\data\\", u"f", u"C:\\data\\f"},
                        Case{u"/data/", u"f", u"/data/f"}, Case{u"C:\\data", u"", u"C:\\data"},
                        Case{u"", u"f", u""}}) {
    EXPECT_EQ(Str(GetDataRootPath(oru::string16_t(c.folder), oru::string16_t(c.file))), std::u16string(c.expected));
  }
}

}  // namespace
}  // namespace platform_utils
