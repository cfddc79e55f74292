#include "oru_host/framework/system_info_host.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/temp_folder.h"
#include "runtime/result.h"
#include "win32/processes/power.h"
#include "win32/processes/wts.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"

namespace oru_host {
namespace {

TEST(SystemInfoHostTest, RegisteredProviderNeverReportsAChangedSystem) {
  auto locator = ServiceLocator::Create();
  ASSERT_EQ(RegisterSystemInfoHost(*locator), 0);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(ISystemInfoProvider::iid, 0, &raw), 0);
  const oru::objptr_t<ISystemInfoProvider> provider(static_cast<ISystemInfoProvider*>(raw));
  bool changed = true;
  EXPECT_EQ(provider->IsOsChanged(&changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(provider->IsOsChanged(nullptr), oru::eInvalidArgument);
  uint32_t info = 0;
  bool is_64bit = false;
  EXPECT_EQ(provider->IsOs64Bit(&info, &is_64bit), oru::eNotImplemented);
  uint32_t flag = 0;
  EXPECT_EQ(provider->GetFlushOnStopFlag(&flag), 0);
  EXPECT_EQ(flag, 1u) << "flush on the way to a stop unless told otherwise";
  EXPECT_EQ(provider->GetFlushOnStopFlag(nullptr), oru::eInvalidArgument);
}

TEST(SystemInfoHostTest, ActiveSessionsComeWithTheirLogonTimes) {
  win32::ResetIdentityModel();
  win32::AddSession(3, std::nullopt);
  win32::AddSession(1, std::nullopt);
  win32::AddSession(5, std::nullopt);
  ASSERT_TRUE(win32::SetSessionState(5, win32::WTSDisconnected));
  const auto provider = SystemInfoHost::Create();
  provider->SetLogonTime(1, 0x01DB000000000000ull);
  oru::types::vector_t<ActiveSessionInfo> sessions;
  sessions.push_back(ActiveSessionInfo{99, 99});
  ASSERT_EQ(provider->GetActiveSessions(&sessions), 0);
  // The sessions the test added (the model may hold others of its own).
  std::vector<std::pair<uint32_t, uint64_t>> listed;
  for (const ActiveSessionInfo& s : sessions) {
    if (s.sessionId == 1 || s.sessionId == 3 || s.sessionId == 5 || s.sessionId == 99) {
      listed.emplace_back(s.sessionId, s.logonTime);
    }
  }
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{3, 0}, {1, 0x01DB000000000000ull}};
  EXPECT_EQ(listed, expected) << "active ones in the model's order, the disconnected one left out";
  EXPECT_EQ(provider->GetActiveSessions(nullptr), oru::eInvalidArgument);
  {
    win32::ScopedCallFailure failure("WTSEnumerateSessionsA", 5);
    EXPECT_EQ(provider->GetActiveSessions(&sessions), oru::eAccessDenied);
  }
  win32::ResetIdentityModel();
}

TEST(SystemInfoHostTest, OnBatteryWhenTheMainsAreOffline) {
  const auto provider = SystemInfoHost::Create();
  struct Case {
    win32::BYTE line;
    bool on_battery;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{255, false}}) {
    win32::SetACLineStatus(c.line);
    bool on_battery = !c.on_battery;
    EXPECT_EQ(provider->IsOnBattery(&on_battery), 0);
    EXPECT_EQ(on_battery, c.on_battery);
  }
  win32::SetACLineStatus(std::nullopt);
  EXPECT_EQ(provider->IsOnBattery(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(provider->Reserved10(), oru::eNotImplemented);
}

TEST(SystemInfoHostTest, TheMachineIdentifierHashesTheMachineIdFileAndTheFilesystemUuid) {
  oru::test::TempFolder folder;
  const std::string file = folder.path() + "/machine-id";
  std::ofstream(file, std::ios::binary) << "0123456789abcdef0123456789abcdef\n";
  const auto provider = SystemInfoHost::Create();
  provider->SetIdentifierSources(file, "6d1f1c2e-3b4a-4c5d-8e9f-001122334455");

  const std::string input = "0123456789abcdef0123456789abcdef\n6d1f1c2e-3b4a-4c5d-8e9f-001122334455";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::u16string expected = u"{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) expected.push_back(u'-');
    expected.push_back(static_cast<char16_t>("0123456789ABCDEF"[digest[i] >> 4]));
    expected.push_back(static_cast<char16_t>("0123456789ABCDEF"[digest[i] & 0xF]));
  }
  expected.push_back(u'}');

  oru::string16_t identifier;
  bool replace = true;
  EXPECT_EQ(provider->GetMachineIdentifier(u"C:", &identifier, &replace), 0);
  EXPECT_EQ(std::u16string(identifier.view()), expected);
  EXPECT_FALSE(replace);

  provider->SetIdentifierSources(file, "another-uuid");
  oru::string16_t other;
  EXPECT_EQ(provider->GetMachineIdentifier(u"C:", &other, &replace), 0);
  EXPECT_NE(std::u16string(other.view()), expected);

  provider->SetIdentifierSources(folder.path() + "/missing", "x");
  EXPECT_LT(provider->GetMachineIdentifier(u"C:", &other, &replace), 0);
  EXPECT_EQ(provider->GetMachineIdentifier(u"", &other, &replace), oru::eInvalidArgument);

  provider->SetIdentifierSources(file, "x");
  provider->FailIdentifierCalls(oru::eUnexpected);
  bool rejected = false;
  EXPECT_EQ(provider->GetMachineIdentifier(u"C:", &other, &replace), oru::eUnexpected);
  EXPECT_EQ(provider->IsStoredIdentifierRejected(u"", &rejected), oru::eUnexpected);
}

TEST(SystemInfoHostTest, AStoredTextThatIsNoGuidIsRejected) {
  const auto provider = SystemInfoHost::Create();
  struct Case {
    const char16_t* stored;
    bool rejected;
  };
  for (const Case& c : {Case{u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", false},
                        Case{u"6b29fc40-ca47-1067-b31d-00dd010662da", false}, Case{u"", true},
                        Case{u"{6B29FC40-CA47-1067-B31D-00DD010662DA", true}, Case{u"not a guid", true},
                        Case{u"{6B29FC40-CA47-1067-B31D-00DD010662DX}", true}}) {
    bool rejected = !c.rejected;
    EXPECT_EQ(provider->IsStoredIdentifierRejected(c.stored, &rejected), 0);
    EXPECT_EQ(rejected, c.rejected) << std::string(c.stored, c.stored + std::u16string_view(c.stored).size());
  }
}

}  // namespace
}  // namespace oru_host
