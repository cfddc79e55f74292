/*
 * Checks how the image path of another process is reported through its handle. Each test adds a
 * process with a device-style path to the identity model, opens it by pid with chosen rights, and
 * asks for the path. Two calls give the same drive-letter path but need different rights and treat
 * the buffer length differently. The failure tests cover short buffers, unsupported arguments,
 * missing rights and injected errors.
 */
#include "win32/processes/process_image.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/identity_fixture.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"

namespace win32::test {
namespace {

class ProcessImageTest : public IdentityFixture {};

TEST_F(ProcessImageTest, TheImageInDriveForm) {
  struct Case {
    DWORD pid;
    const char16_t* device;
    const char16_t* expected;
  };
  // The volume prefix gives way to a drive: volume 1 becomes C: and volume 3 becomes E:. When a
  // drive letter follows the prefix directly, as in the third case, the prefix is dropped and that
  // drive is kept.
  const Case cases[] = {
      {4301, u"\\Device\\HarddiskVolume1\\Program Files\\P\\ztrui.exe", u"C:\\Program Files\\P\\ztrui.exe"},
      {4302, u"\\Device\\HarddiskVolume3\\app\\ui.exe", u"E:\\app\\ui.exe"},
      {4303, u"\\Device\\HarddiskVolume1D:\\x\\own.exe", u"D:\\x\\own.exe"},
  };
  for (const Case& c : cases) {
    AddProcess(c.pid, MakeLocalUserIdentity(u"ui", 1600), c.device);
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, c.pid);
    ASSERT_NE(process, nullptr);
    char16_t path[260];
    const DWORD n = GetModuleFileNameExW(process, nullptr, path, 260);
    // The return value is the number of characters written, so the string is built from it and not
    // from a terminator.
    EXPECT_EQ(std::u16string(path, n), c.expected);
    // The full image name is the same path, with the limited query right.
    const HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, kFalse, c.pid);
    ASSERT_NE(limited, nullptr);
    // The size goes in as the buffer's capacity in characters and comes back as the length of the
    // path.
    DWORD size = 520;
    char16_t full[520];
    ASSERT_TRUE(QueryFullProcessImageNameW(limited, 0, full, &size));
    EXPECT_EQ(std::u16string(full, size), c.expected);
    CloseHandle(limited);
    CloseHandle(process);
  }
}

TEST_F(ProcessImageTest, FullImageNameFailures) {
  AddProcess(4320, MakeLocalUserIdentity(u"ui", 1600), u"\\Device\\HarddiskVolume1\\app\\ui.exe");
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, kFalse, 4320);
  ASSERT_NE(process, nullptr);
  char16_t path[260];
  struct Case {
    DWORD flags;
    DWORD size;
    DWORD error;
  };
  for (const Case& c : {Case{0, 10, 122}, Case{1, 260, 87}}) {
    DWORD size = c.size;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, c.flags, path, &size));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(size, c.size);
  }
  {
    ScopedCallFailure failure("QueryFullProcessImageNameW", 31, 1);
    DWORD size = 260;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size));
    EXPECT_EQ(GetLastError(), 31u);
  }
  CloseHandle(process);
  // The process can be opened with this right alone, but the handle does not allow a query, so the
  // refusal comes at the call.
  const HANDLE terminate_only = OpenProcess(0x1, kFalse, 4320);
  ASSERT_NE(terminate_only, nullptr);
  DWORD size = 260;
  EXPECT_FALSE(QueryFullProcessImageNameW(terminate_only, 0, path, &size));
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(terminate_only);
}

TEST_F(ProcessImageTest, Failures) {
  AddProcess(4310, MakeLocalUserIdentity(u"ui", 1600), u"\\Device\\HarddiskVolume1\\app\\ui.exe");
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, 4310);
  ASSERT_NE(process, nullptr);
  char16_t path[260];
  EXPECT_EQ(GetModuleFileNameExW(process, nullptr, path, 5), 0u);
  EXPECT_EQ(GetLastError(), 122u);
  // Only a null module, meaning the process's own image, is answered; this other value is refused.
  EXPECT_EQ(GetModuleFileNameExW(process, reinterpret_cast<HMODULE>(0x1000), path, 260), 0u);
  EXPECT_EQ(GetLastError(), 87u);
  {
    ScopedCallFailure failure("GetModuleFileNameExW", 122, 1);
    EXPECT_EQ(GetModuleFileNameExW(process, nullptr, path, 260), 0u);
    EXPECT_EQ(GetLastError(), 122u);
  }
  // Once the injected failure is out of scope the same handle gives the path, so the earlier
  // errors left nothing behind.
  const DWORD n = GetModuleFileNameExW(process, nullptr, path, 260);
  EXPECT_EQ(std::u16string(path, n), u"C:\\app\\ui.exe");
  CloseHandle(process);
  const HANDLE limited = OpenProcess(0x1 /* terminate */, kFalse, 4310);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(GetModuleFileNameExW(limited, nullptr, path, 260), 0u);
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(limited);
}

}  // namespace
}  // namespace win32::test
