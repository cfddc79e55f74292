#include "win32/processes/library_loader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_trust.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::FixturePath;
using oru::test::TempFolder;
using oru::test::Widen;

constexpr DWORD kFromAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;

std::u16string FileNameOf(HMODULE module) {
  std::u16string name(4096, u'\0');
  const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return name;
}

int AddressInThisProgram = 0;

TEST(LibraryLoaderTest, OnlyAbsolutePathsOfLibrariesLoad) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("not_a_library.so"), {'h', 'i'});
  const struct {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {u"libc.so.6", kErrorModNotFound},
      {u"./product_info.so", kErrorModNotFound},
      {u"C:\\ztr\\product_info.so", kErrorModNotFound},
      {dir.Wide("missing.so"), kErrorModNotFound},
      {dir.Wide(), kErrorModNotFound},
      {dir.Wide("not_a_library.so"), kErrorBadExeFormat},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Code that another account could have written never runs in the service:
// neither a library nor the folder it lies in may be writable by group or
// others, nor owned by another account.
TEST(LibraryLoaderTest, ALibraryOthersCouldHaveWrittenIsRefusedAndTold) {
  ZTR_REQUIRE_FIXTURES();
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    uid_t owner;  // 0: ours
    const char* reason;  // empty: loads
  } cases[] = {
      {"ours", 0755, 0700, 0, ""},
      {"readable by all", 0644, 0755, 0, ""},
      {"group-writable", 0775, 0700, 0, "it is writable by its group (mode 0775)"},
      {"writable by others", 0757, 0700, 0, "it is writable by others (mode 0757)"},
      {"in a group-writable folder", 0755, 0770, 0, "its folder {dir} is writable by its group (mode 0770)"},
      {"in a shared folder", 0755, 01777, 0, "its folder {dir} is writable by others (mode 1777)"},
      {"another account's", 0755, 0700, 4321, "it is owned by uid 4321, neither this user (uid 0) nor root"},
  };
  std::vector<std::pair<std::string, std::string>> told;
  SetLibraryRefusalHandler([&](const std::string& path, const std::string& reason) { told.emplace_back(path, reason); });
  for (const auto& c : cases) {
    if (c.owner != 0 && !root) continue;
    SCOPED_TRACE(c.name);
    TempFolder parent;
    const std::string dir = parent.File("lib");
    std::filesystem::create_directory(dir);
    const std::string file = dir + "/product_info.so";
    std::filesystem::copy_file(FixturePath("product_info.so"), file);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    }
    told.clear();
    for (const bool by_handle : {false, true}) {
      HMODULE module = nullptr;
      HANDLE opened = INVALID_HANDLE_VALUE;
      if (by_handle) {
        opened = CreateFileW(Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE);
        module = LoadLibraryFromFileHandle(opened);
      } else {
        module = LoadLibraryW(Widen(file).c_str());
      }
      if (*c.reason == '\0') {
        EXPECT_NE(module, nullptr);
        if (module != nullptr) {
          EXPECT_TRUE(FreeLibrary(module));
        }
      } else {
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(GetLastError(), kErrorAccessDenied);
      }
      if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    }
    if (*c.reason == '\0') {
      EXPECT_TRUE(told.empty());
    } else {
      std::string reason = c.reason;
      if (const size_t at = reason.find("{dir}"); at != std::string::npos) reason.replace(at, 5, dir);
      ASSERT_EQ(told.size(), 2u);
      for (const auto& [path, why] : told) {
        EXPECT_EQ(path, file);
        EXPECT_EQ(why, reason);
      }
    }
    ::chmod(dir.c_str(), 0700);
  }
  SetLibraryRefusalHandler(nullptr);
}

TEST(LibraryLoaderTest, ProgramIsFoundByAddressAndNamedByItsExecutable) {
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExFromAddressW(kFromAddress, &AddressInThisProgram, &module));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileNameOf(module), Widen(std::filesystem::canonical("/proc/self/exe").string()));
  EXPECT_EQ(FileNameOf(nullptr), FileNameOf(module));
  {
    ScopedExecutablePath exe(u"/opt/ztr/bin/ztr-service");
    EXPECT_EQ(FileNameOf(nullptr), u"/opt/ztr/bin/ztr-service");
    EXPECT_EQ(FileNameOf(module), u"/opt/ztr/bin/ztr-service");
  }
  EXPECT_NE(FileNameOf(nullptr), u"/opt/ztr/bin/ztr-service");
}

TEST(LibraryLoaderTest, ShortBufferGetsTheNameCutWithError122) {
  ScopedExecutablePath exe(u"/opt/ztr/bin/ztr-service");
  char16_t buffer[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(std::u16string(buffer), u"/opt/zt");
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 0), 0u);
}

TEST(LibraryLoaderTest, BadLookupsFail) {
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExFromAddressW(kFromAddress, nullptr, &module));
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
  EXPECT_EQ(module, nullptr);
  EXPECT_FALSE(GetModuleHandleExFromAddressW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, &AddressInThisProgram, &module));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  int on_stack = 0;
  EXPECT_FALSE(GetModuleHandleExFromAddressW(kFromAddress, &on_stack, &module));
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
  HMODULE unknown = reinterpret_cast<HMODULE>(&on_stack);
  EXPECT_EQ(GetModuleFileNameW(unknown, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
  EXPECT_EQ(GetLibraryProcAddress(unknown, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
  EXPECT_FALSE(FreeLibrary(unknown));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(LibraryLoaderTest, LoadedLibraryAnswersItsOwnExportsOnly) {
  ZTR_REQUIRE_FIXTURES();
  const std::u16string path = Widen(FixturePath("product_info.so"));
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  FARPROC export_address = GetLibraryProcAddress(module, "GetProductVersionInfo2");
  ASSERT_NE(export_address, nullptr);
  EXPECT_EQ(GetLibraryProcAddress(module, "malloc"), nullptr);  // its dependency's
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  EXPECT_EQ(GetLibraryProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);

  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExFromAddressW(kFromAddress, reinterpret_cast<const void*>(export_address), &found));
  EXPECT_EQ(found, module);
  EXPECT_EQ(FileNameOf(found), path);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(LibraryLoaderTest, LoadFromHandleLoadsTheFileThatWasOpened) {
  ZTR_REQUIRE_FIXTURES();
  TempFolder dir;
  std::filesystem::copy_file(FixturePath("product_info.so"), dir.File("module.so"));
  std::filesystem::copy_file(FixturePath("test_cert_holder.so"), dir.File("other.so"));
  HANDLE file = CreateFileW(dir.Wide("module.so").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::filesystem::rename(dir.File("other.so"), dir.File("module.so"));  // the name now leads elsewhere

  HMODULE module = LoadLibraryFromFileHandle(file);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetLibraryProcAddress(module, "GetProductVersionInfo2"), nullptr);
  EXPECT_EQ(GetLibraryProcAddress(module, "ztr_resources"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  CloseHandle(file);
  EXPECT_EQ(LoadLibraryFromFileHandle(file), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(LibraryLoaderTest, ALoadedLibraryIsFoundByItsFileNameOnlyWhileLoaded) {
  ZTR_REQUIRE_FIXTURES();
  EXPECT_EQ(GetLoadedModuleHandleW(u"dumpwriter.dll"), nullptr) << "never loaded by the look-up";
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
  const std::u16string path = Widen(FixturePath("dumpwriter.dll"));
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char16_t* name : {u"dumpwriter.dll", u"DumpWriter.DLL", u"dumpwriter"}) {
    EXPECT_EQ(GetLoadedModuleHandleW(name), module);
  }
  for (const char16_t* name : {u"writer.dll", u"dumpwriter.dl", u"", static_cast<const char16_t*>(nullptr)}) {
    EXPECT_EQ(GetLoadedModuleHandleW(name), nullptr);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
  }
  EXPECT_NE(GetLibraryProcAddress(module, "MarkSubsequentDumpsAsManual"), nullptr);
  EXPECT_TRUE(FreeLibrary(module)) << "the look-up took no reference";
  EXPECT_EQ(GetLoadedModuleHandleW(u"dumpwriter.dll"), nullptr);
}

}  // namespace
}  // namespace win32
