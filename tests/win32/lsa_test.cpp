#include "win32/security/lsa.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/security/acl.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

class LsaTest : public ::testing::Test {
 protected:
  ~LsaTest() override {
    ResetIdentityModel();
    ClearCallFailures();
  }
};

TEST_F(LsaTest, TheAccountDomainIsTheModels) {
  SetAccountDomainSid(MakeSid(5, {21, 11, 22, 33}));
  SetModelComputerName(u"HOST");
  LSA_OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, nullptr, 0, nullptr, nullptr};
  LSA_HANDLE policy = nullptr;
  ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, 0x20001, &policy), STATUS_SUCCESS);
  void* buffer = nullptr;
  EXPECT_EQ(LsaQueryInformationPolicy(policy, 3, &buffer), STATUS_INVALID_INFO_CLASS);
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &buffer), STATUS_SUCCESS);
  const auto* info = static_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(buffer);
  EXPECT_EQ(std::u16string(info->DomainName.Buffer, info->DomainName.Length / 2), u"HOST");
  char* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(info->DomainSid, &text));
  EXPECT_STREQ(text, "S-1-5-21-11-22-33");
  LocalFree(text);
  EXPECT_EQ(LsaFreeMemory(buffer), STATUS_SUCCESS);
  EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
}

TEST_F(LsaTest, FailuresAndTheirWindowsErrors) {
  LSA_HANDLE policy = nullptr;
  {
    ScopedCallFailure refused("LsaOpenPolicy", 0xC0000022);
    EXPECT_EQ(LsaOpenPolicy(nullptr, nullptr, 0x20001, &policy), STATUS_ACCESS_DENIED);
  }
  struct Case {
    uint32_t status;
    DWORD error;
  };
  for (const Case& c : {Case{0, 0}, Case{0xC0000022, 5}, Case{0xC000000D, 87}, Case{0xC0000008, 6},
                        Case{0xC0000001, 317}}) {
    EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(c.status)), c.error);
  }
  char* text = nullptr;
  BYTE bad[8] = {};
  EXPECT_FALSE(ConvertSidToStringSidA(bad, &text));
  EXPECT_EQ(GetLastError(), 1337u);
}

}  // namespace
}  // namespace win32
