/*
 * Exercises named events created through NtCreateEvent with the permanent attribute: how long they
 * live, which names are accepted and which privilege they need. The fixture gives the process the
 * local system identity, turns the privilege on and keeps the object store in a temporary folder
 * under a fixed boot id. The tests create events by their native names, look one up by its Global
 * name, and change the boot id, the privilege or the identity to see the outcome change.
 */
#include "win32/processes/permanent_events.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/pending_file_operations.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/system_modules.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

class PermanentEventsTest : public ::testing::Test {
 protected:
  // The identity comes first, since the privilege is then switched on in that identity's token.
  PermanentEventsTest() {
    SetNamedObjectFolder(m_root.File("objects"));
    SetProcessIdentity(MakeLocalSystemIdentity());
    EnablePrivilege(true);
  }
  ~PermanentEventsTest() override {
    // This body runs before the members are destroyed, so the store stops pointing at m_root
    // before the folder object goes.
    ClearPermanentEvents();
    SetNamedObjectFolder("");
    ResetIdentityModel();
  }

  static void EnablePrivilege(bool enabled) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeCreatePermanentPrivilege", &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    AdjustTokenPrivileges(token, kFalse, &privileges, sizeof privileges, nullptr, nullptr);
    CloseHandle(token);
  }

  static NTSTATUS Create(std::u16string name, DWORD attributes = OBJ_PERMANENT) {
    // UNICODE_STRING lengths count bytes, two per character; name is a by-value copy, so data() is
    // writable and outlives the call.
    UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    OBJECT_ATTRIBUTES object{sizeof(OBJECT_ATTRIBUTES), nullptr, &text, attributes, nullptr, nullptr};
    HMODULE ntdll = GetSystemModuleHandleW(u"ntdll.dll");
    const auto create = reinterpret_cast<decltype(&NtCreateEvent)>(GetSystemProcAddress(ntdll, "NtCreateEvent"));
    HANDLE event = nullptr;
    const NTSTATUS status = create(&event, 0x001F0003, &object, NotificationEvent, 1);
    // With the only handle closed here, an event that is still found later survives through its
    // permanence alone.
    if (event != nullptr) CloseHandle(event);
    return status;
  }

  oru::test::TempFolder m_root;
  ScopedBootId m_boot{u"first-boot"};
};

TEST_F(PermanentEventsTest, APermanentEventOutlivesItsHandlesUntilTheNextBoot) {
  ASSERT_EQ(Create(u"\\BaseNamedObjects\\atom"), STATUS_SUCCESS);
  HANDLE opened = OpenEventW(0x00020000, kFalse, u"Global\\atom");
  ASSERT_NE(opened, nullptr);
  CloseHandle(opened);
  EXPECT_EQ(Create(u"\\BaseNamedObjects\\atom"), STATUS_OBJECT_NAME_COLLISION);
  SetBootIdForTesting(u"second-boot");
  EXPECT_EQ(OpenEventW(0x00020000, kFalse, u"Global\\atom"), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(Create(u"\\BaseNamedObjects\\atom"), STATUS_SUCCESS) << "made again in the new boot";
}

TEST_F(PermanentEventsTest, TheNameThePrivilegeAndFailuresOnDemand) {
  // The prefix is 18 characters, so 181 more make 199, which passes, and 182 make 200, which does
  // not.
  EXPECT_EQ(Create(u"\\BaseNamedObjects\\" + std::u16string(181, u'a')), STATUS_SUCCESS) << "199 characters";
  EXPECT_EQ(Create(u"\\BaseNamedObjects\\" + std::u16string(182, u'b')), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Create(u"atom-without-folder"), STATUS_OBJECT_NAME_INVALID);
  {
    ScopedCallFailure failing("NtCreateEvent", 0xC0000022);
    EXPECT_EQ(Create(u"\\BaseNamedObjects\\failed"), static_cast<NTSTATUS>(0xC0000022));
  }
  EnablePrivilege(false);
  EXPECT_EQ(Create(u"\\BaseNamedObjects\\unprivileged"), STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_FALSE(PermanentEventExists(u"unprivileged"));
}

TEST_F(PermanentEventsTest, OnlyTheServiceAccountHoldsThePrivilege) {
  SetProcessIdentity(MakeLocalUserIdentity(u"plain", 1500));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeCreatePermanentPrivilege", &privileges.Privileges[0].Luid));
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  EXPECT_TRUE(AdjustTokenPrivileges(token, kFalse, &privileges, sizeof privileges, nullptr, nullptr));
  // The call reports success although the privilege is not held; only the last error tells the
  // caller.
  EXPECT_EQ(GetLastError(), 1300u);
  CloseHandle(token);
}

}  // namespace
}  // namespace win32
