/*
 * Tests the version queries: VerifyVersionInfoW with its condition masks, RtlGetVersion and
 * GetVersionExW. They read one system version record, which a test replaces for a scope through
 * ScopedWindowsVersionOverride, or until ResetSystemVersion through SetSystemVersion. A condition
 * that is not met and a malformed question both give kFalse, so several tests clear the last error
 * first and read it back to tell the two apart.
 */
#include "win32/system/version.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "win32/system/last_error.h"
#include "win32/system/system_facts.h"

namespace win32 {
namespace {

// Has to name the same fields as the conditions set below, as a field asked about without a
// condition makes the whole question invalid.
constexpr DWORD kSixZeroSp1Mask = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;

// The look-up of "6.0 with service pack 1 or later", written the Windows way.
BOOL IsSixZeroSp1OrLater() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = 6;
  info.dwMinorVersion = 0;
  info.wServicePackMajor = 1;
  // Each call adds its three bits to those already there. VER_GREATER_EQUAL is 3, so the result is
  // 3 | 3 << 3 | 3 << 15.
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, kSixZeroSp1Mask, mask);
}

TEST(VersionTest, VerSetConditionMaskPutsThreeBitsPerType) {
  EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_GREATER_EQUAL), 3u);
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3u << 3);
  // The place follows from the bit number of the type: VER_SERVICEPACKMAJOR is 0x20, bit 5, so its
  // condition starts at bit 5 * 3 = 15.
  EXPECT_EQ(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_EQUAL), 1u << 15);
  // Merely or-ing the new bits in would give 3 | 4 = 7, which is neither condition.
  EXPECT_EQ(VerSetConditionMask(3u << 3, VER_MAJORVERSION, VER_LESS), 4u << 3);  // replaces
  // Two types in one call both get the condition. OtherConditions depends on this, as it sets up
  // each row with a single call.
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION | VER_MINORVERSION, VER_GREATER), (2u << 3) | 2u);
}

TEST(VersionTest, TheDefaultVersionIsSixZeroSp1OrLater) {
  EXPECT_EQ(IsSixZeroSp1OrLater(), kTrue);
}

TEST(VersionTest, SixZeroSp1OrLaterByVersion) {
  struct Case {
    WindowsVersion version;
    BOOL later;
  };
  // Major, minor and service pack are weighed in this order, and the next one counts only while
  // those before it are equal. So 6.1 passes without a service pack, since 1 > 0 has settled it,
  // and 5.2 fails in spite of service pack 2.
  constexpr Case kCases[] = {
      {{6, 0, 6001, 1, 0}, kTrue},   // exactly
      {{6, 0, 6002, 2, 0}, kTrue},
      {{6, 1, 7601, 0, 0}, kTrue},   // a later minor version needs no service pack
      {{10, 0, 19045, 0, 0}, kTrue},
      {{6, 0, 6000, 0, 0}, kFalse},
      {{5, 2, 3790, 2, 0}, kFalse},  // an older major version with a later service pack
      {{5, 1, 2600, 3, 0}, kFalse},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.version.major << "." << c.version.minor << " SP" << c.version.service_pack_major);
    ScopedWindowsVersionOverride version(c.version);
    SetLastError(0);
    EXPECT_EQ(IsSixZeroSp1OrLater(), c.later);
    EXPECT_EQ(GetLastError(), c.later ? 0u : kErrorOldWinVersion);
  }
  EXPECT_EQ(IsSixZeroSp1OrLater(), kTrue);  // restored
}

TEST(VersionTest, OtherConditions) {
  // The running version that the rows below are compared with: 6.1, build 7601, service pack 1.
  ScopedWindowsVersionOverride version({6, 1, 7601, 1, 0});
  struct Case {
    DWORD type_mask;
    BYTE condition;
    DWORD major, minor, build;
    WORD sp;
    BOOL met;
  };
  // Equal fields pass the decision on to the next: LESS than 6.2 is met because 6 = 6 and then 1 <
  // 2, though 6 < 6 alone would fail. In the last row the major versions are equal, so the build
  // decides, and 7601 falls short of 7602.
  constexpr Case kCases[] = {
      {VER_MAJORVERSION | VER_MINORVERSION, VER_EQUAL, 6, 1, 0, 0, kTrue},
      {VER_MAJORVERSION | VER_MINORVERSION, VER_EQUAL, 6, 0, 0, 0, kFalse},
      {VER_MAJORVERSION | VER_MINORVERSION, VER_GREATER, 6, 0, 0, 0, kTrue},
      {VER_MAJORVERSION | VER_MINORVERSION, VER_LESS, 6, 2, 0, 0, kTrue},
      {VER_MAJORVERSION | VER_MINORVERSION, VER_LESS_EQUAL, 6, 1, 0, 0, kTrue},
      {VER_MAJORVERSION | VER_MINORVERSION, VER_LESS, 6, 1, 0, 0, kFalse},
      {VER_MAJORVERSION, VER_EQUAL, 6, 9, 0, 0, kTrue},  // the minor version is not looked at
      {VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL, 0, 0, 0, 1, kTrue},
      {VER_BUILDNUMBER, VER_GREATER_EQUAL, 0, 0, 7601, 0, kTrue},
      {VER_BUILDNUMBER, VER_GREATER, 0, 0, 7601, 0, kFalse},
      {VER_MAJORVERSION | VER_BUILDNUMBER, VER_GREATER_EQUAL, 6, 0, 7602, 0, kFalse},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.type_mask << " " << int{c.condition} << " " << c.major << "." << c.minor);
    // The size field stays 0 here and the rows still get their answers, so VerifyVersionInfoW must
    // not insist on it.
    OSVERSIONINFOEXW info{};
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    info.dwBuildNumber = c.build;
    info.wServicePackMajor = c.sp;
    const ULONGLONG mask = VerSetConditionMask(0, c.type_mask, c.condition);
    EXPECT_EQ(VerifyVersionInfoW(&info, c.type_mask, mask), c.met);
  }
}

TEST(VersionTest, BadQuestionsFailWithError87) {
  OSVERSIONINFOEXW info{};
  const ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  struct Case {
    OSVERSIONINFOEXW* info;
    DWORD type_mask;
    ULONGLONG condition_mask;
  };
  // At least one type must be named, and each one named needs a condition of its own. In the sixth
  // row 7 fits into the three bits but is no comparison for a major version.
  const Case kCases[] = {
      {nullptr, VER_MAJORVERSION, mask},
      {&info, 0, mask},
      {&info, 0x40 /* a type bit it does not know */, VerSetConditionMask(0, 0x40, VER_EQUAL)},
      {&info, VER_PRODUCT_TYPE, 0},  // no condition for the product type
      {&info, VER_MAJORVERSION, 0},  // no condition
      {&info, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, 7)},
      {&info, VER_BUILDNUMBER, mask},  // no condition for the build number
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type_mask);
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(c.info, c.type_mask, c.condition_mask), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
}

TEST(VersionTest, TheProductTypeIsComparedOnItsOwn) {
  struct Case {
    BYTE running;
    BYTE asked;
    BOOL met;
  };
  const Case kCases[] = {
      {VER_NT_WORKSTATION, VER_NT_WORKSTATION, kTrue},
      {VER_NT_SERVER, VER_NT_WORKSTATION, kFalse},
      {VER_NT_DOMAIN_CONTROLLER, VER_NT_WORKSTATION, kFalse},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.running));
    // Starts from the current record so that only the product type differs. SetSystemVersion has
    // no scope: the value lasts until it is set again or reset.
    OSVERSIONINFOEXW running = GetSystemVersionRecord();
    running.wProductType = c.running;
    SetSystemVersion(running);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.wProductType = c.asked;
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)),
              c.met);
    EXPECT_EQ(GetLastError(), c.met ? 0u : kErrorOldWinVersion);
  }
  // Reached even after a failed check, since EXPECT does not leave the function. Without it the
  // domain controller of the last row would remain the running system.
  ResetSystemVersion();
}

TEST(VersionTest, OneRecordServesBothCalls) {
  OSVERSIONINFOEXW server = GetSystemVersionRecord();
  EXPECT_EQ(server.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
  server.dwMajorVersion = 5;
  server.dwMinorVersion = 2;
  server.dwBuildNumber = 3790;
  server.wServicePackMajor = 2;
  server.wProductType = VER_NT_SERVER;
  SetSystemVersion(server);
  EXPECT_EQ(IsSixZeroSp1OrLater(), kFalse);
  RTL_OSVERSIONINFOEXW read{};
  read.dwOSVersionInfoSize = sizeof read;
  ASSERT_EQ(RtlGetVersion(&read), STATUS_SUCCESS);
  EXPECT_EQ(read.dwMajorVersion, 5u);
  EXPECT_EQ(read.wProductType, VER_NT_SERVER);

  {
    // Laid over the server record set above and not over the default one, which would report a
    // workstation.
    ScopedWindowsVersionOverride version({10, 0, 17763, 0, 0});
    ASSERT_EQ(RtlGetVersion(&read), STATUS_SUCCESS);
    EXPECT_EQ(read.dwMajorVersion, 10u);
    EXPECT_EQ(read.dwBuildNumber, 17763u);
    EXPECT_EQ(read.wServicePackMajor, 0);
    EXPECT_EQ(read.wProductType, VER_NT_SERVER);  // the other fields stay
    EXPECT_EQ(IsSixZeroSp1OrLater(), kTrue);
  }
  ASSERT_EQ(RtlGetVersion(&read), STATUS_SUCCESS);
  // The end of the scope brings back the record that was there before it, build 3790, and not the
  // built-in default.
  EXPECT_EQ(read.dwBuildNumber, 3790u);

  ResetSystemVersion();
  ASSERT_EQ(RtlGetVersion(&read), STATUS_SUCCESS);
  EXPECT_EQ(read.dwMajorVersion, 10u);
  EXPECT_EQ(read.dwBuildNumber, 19045u);
  EXPECT_EQ(read.wSuiteMask, 0x100);
  EXPECT_EQ(read.wProductType, VER_NT_WORKSTATION);
}

TEST(VersionTest, GetVersionExFillsWhatItsSizeAsksFor) {
  ScopedWindowsVersionOverride xp({5, 1, 2600, 3, 0});
  OSVERSIONINFOEXW full{};
  full.dwOSVersionInfoSize = sizeof full;
  ASSERT_TRUE(GetVersionExW(&full));
  EXPECT_EQ(full.dwMajorVersion, 5u);
  EXPECT_EQ(full.dwMinorVersion, 1u);
  EXPECT_EQ(full.dwBuildNumber, 2600u);
  EXPECT_EQ(full.wServicePackMajor, 3u);
  OSVERSIONINFOEXW base{};
  // The size tells the call how much of the structure it may fill. This one stops just before
  // wServicePackMajor, so the 77 written there must survive.
  base.dwOSVersionInfoSize = offsetof(OSVERSIONINFOEXW, wServicePackMajor);
  base.wServicePackMajor = 77;
  ASSERT_TRUE(GetVersionExW(&base));
  EXPECT_EQ(base.dwMajorVersion, 5u);
  EXPECT_EQ(base.wServicePackMajor, 77u) << "beyond the size asked for";
  OSVERSIONINFOEXW odd{};
  // Fits neither the short nor the full structure, so the call fails with 122 and does not fill in
  // a part.
  odd.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&odd));
  EXPECT_EQ(GetLastError(), 122u);
}

}  // namespace
}  // namespace win32
