#include "platform_utils/process_token.h"

#include <gtest/gtest.h>

#include "doubles/identity_fixture.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace security {
namespace {

using namespace win32;

class ProcessTokenTest : public test::IdentityFixture {
 protected:
  ProcessTokenTest() { SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9})); }
};

TEST_F(ProcessTokenTest, OpensTheTokenOfAProcessById) {
  AddProcess(4321, User(u"ui", 1600), u"\\Device\\HarddiskVolume1\\ui.exe");
  UserToken token;
  ASSERT_EQ(OpenProcessTokenByPid(4321, token), 0);
  EXPECT_EQ(UserOf(token.token()), "S-1-5-21-7-8-9-1600");

  ScopedCallLog log;
  EXPECT_EQ(OpenProcessTokenByPid(0x7FFFFFF0, token), static_cast<oru::result_t>(0x80000046));
  EXPECT_FALSE(token);
  EXPECT_EQ(log.Count("CloseHandle token"), 1u);  // what it held before

  InjectCallFailure("OpenProcessToken", 5, 1);
  EXPECT_EQ(OpenProcessTokenByPid(4321, token), static_cast<oru::result_t>(0x80000045));
  EXPECT_FALSE(token);
}

}  // namespace
}  // namespace security
