/*
 * Checks the module calls of a Win32 layer: finding a module by name, then looking up an exported
 * function through the handle that comes back. Where an error code is checked, the last error is
 * set to 0 first, so a stale code cannot pass for the one expected. The kernel32 handle ties the
 * tests together: several spellings must lead to it, most lookups start from it, and scoped
 * removal objects hide its exports for a block and give them back at the end.
 */
#include "win32/processes/modules.h"

#include <gtest/gtest.h>

#include <string_view>

#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/time_zone.h"

namespace win32 {
namespace {

// The tests at the end loop over this list, so a name added here must really resolve on the
// kernel32 handle.
constexpr const char* kExports[] = {"GetTimeZoneInformationForYear", "GetTickCount64", "GetTickCount",
                                     "GetComputerNameExW"};

TEST(ModulesTest, Kernel32IsFoundWhateverTheCase) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  // A name without an extension counts as a .dll, which is why the bare forms lead to the same
  // handle.
  for (const char16_t* name : {u"KERNEL32.DLL", u"Kernel32.Dll", u"kernel32", u"KERNEL32"}) {
    EXPECT_EQ(GetModuleHandleW(name), kernel32);
  }
  EXPECT_NE(GetModuleHandleW(nullptr), kernel32);  // the program
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST(ModulesTest, AnUnknownModuleGivesNullAndError126Only) {
  // Near misses: a wrong extension, a cut one, an empty name and a trailing blank, which is not
  // trimmed away.
  for (const char16_t* name : {u"nosuch.dll", u"kernel32.exe", u"kernel32.dl", u"", u"kernel32.dll "}) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(name), nullptr);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);

    // Starts as a non-null value, so the null check below proves that the failing call wrote its
    // output.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &module), kFalse);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
    EXPECT_EQ(module, nullptr);
  }
  // Nothing else changed: kernel32 and its exports are still there.
  SetLastError(0);
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  EXPECT_NE(kernel32, nullptr);
  EXPECT_NE(GetProcAddress(kernel32, "GetTickCount64"), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(ModulesTest, GetModuleHandleExWFindsKernel32) {
  for (const DWORD flags : {DWORD{0}, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, GET_MODULE_HANDLE_EX_FLAG_PIN}) {
    HMODULE module = nullptr;
    EXPECT_EQ(GetModuleHandleExW(flags, u"kernel32.dll", &module), kTrue);
    EXPECT_EQ(module, GetModuleHandleW(u"kernel32.dll"));
  }
}

TEST(ModulesTest, GetModuleHandleExWRejectsWhatItDoesNotDo) {
  HMODULE module = reinterpret_cast<HMODULE>(1);
  SetLastError(0);
  // On Windows this flag makes the second argument an address inside a module instead of a name.
  // That form is refused, and the output is nulled all the same.
  EXPECT_EQ(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, u"kernel32.dll", &module), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleExW(0, u"kernel32.dll", nullptr), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(ModulesTest, Kernel32ExportsItsThreeFunctions) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  // Compares addresses, so the lookup must give the very function the program links to and not a
  // wrapper.
  EXPECT_EQ(reinterpret_cast<GetTimeZoneInformationForYearProc>(GetProcAddress(kernel32, "GetTimeZoneInformationForYear")),
            &GetTimeZoneInformationForYear);
  auto tick_count64 = reinterpret_cast<GetTickCount64Proc>(GetProcAddress(kernel32, "GetTickCount64"));
  auto tick_count = reinterpret_cast<GetTickCountProc>(GetProcAddress(kernel32, "GetTickCount"));
  ASSERT_NE(tick_count64, nullptr);
  ASSERT_NE(tick_count, nullptr);
  // The tick count is set just past 32 bits, at 4,294,967,296 + 1,234. The 64-bit call gives the
  // whole sum, the 32-bit one only its low half, 1,234.
  ManualClock clock(132'539'328'000'000'000, (uint64_t{1} << 32) + 1'234);
  ScopedClockOverride use(clock);
  EXPECT_EQ(tick_count64(), (uint64_t{1} << 32) + 1'234);
  EXPECT_EQ(tick_count(), 1'234u);
}

TEST(ModulesTest, UnknownFunctionsGiveError127) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  // Function names, unlike module names, are matched by case, so the lower-case spelling fails.
  for (const char* name : {"GetTickCount32", "gettickcount64", "", "CreateEventA"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, name), nullptr);
    EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  }
  SetLastError(0);
  // The value 3 is no readable address, so the lookup must recognise an ordinal before it treats
  // the argument as text.
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<const char*>(uintptr_t{3})), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "GetTickCount"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
}

TEST(ModulesTest, GetProcAddressOfAnUnknownModuleGivesError126) {
  // The address of a local is non-null yet belongs to no module, so a check for null alone would
  // not be enough.
  int not_a_module = 0;
  for (HMODULE module : {static_cast<HMODULE>(nullptr), static_cast<HMODULE>(&not_a_module)}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "GetTickCount"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
  }
}

TEST(ModulesTest, EachExportCanBeTakenAwayAndComesBack) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  for (const char* removed : kExports) {
    SCOPED_TRACE(removed);
    {
      ScopedKernel32ExportRemoval remove(removed);
      for (const char* name : kExports) {
        SetLastError(0);
        FARPROC proc = GetProcAddress(kernel32, name);
        if (std::string_view(name) == removed) {
          EXPECT_EQ(proc, nullptr);
          EXPECT_EQ(GetLastError(), kErrorProcNotFound);
        } else {
          EXPECT_NE(proc, nullptr) << name;
        }
      }
      {
        // When the inner removal ends, the outer one still holds, so a plain flag cleared by the
        // inner object would fail the next check.
        ScopedKernel32ExportRemoval again(removed);  // nested
      }
      EXPECT_EQ(GetProcAddress(kernel32, removed), nullptr);
    }
    EXPECT_NE(GetProcAddress(kernel32, removed), nullptr);
  }
}

TEST(ModulesTest, RemovingAnUnknownNameChangesNothing) {
  ScopedKernel32ExportRemoval remove("NoSuchFunction");
  // A null name is accepted and removes nothing.
  ScopedKernel32ExportRemoval none(nullptr);
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  for (const char* name : kExports) EXPECT_NE(GetProcAddress(kernel32, name), nullptr) << name;
}

}  // namespace
}  // namespace win32
