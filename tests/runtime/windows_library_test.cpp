#include "runtime/windows_library.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fixture_files.h"
#include "win32/processes/library_loader.h"
#include "win32/system/call_faults.h"

namespace oru::windows {
namespace {

string16_t Wide(const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  return string16_t(wide.c_str());
}

TEST(WindowsLibraryTest, AnswersTheHandleOrTheWin32Error) {
  ZTR_REQUIRE_FIXTURES();
  ::win32::HMODULE module = nullptr;
  ASSERT_EQ(LoadLibrary(Wide(oru::test::FixturePath("product_info.so")), &module), 0u);
  EXPECT_NE(module, nullptr);
  ::win32::FreeLibrary(module);

  struct Case {
    std::string path;
    uint32_t error;
  };
  for (const Case& c : {Case{oru::test::FixtureFolder() + "/missing.so", 126}, Case{"product_info.so", 126}}) {
    module = reinterpret_cast<::win32::HMODULE>(1);
    EXPECT_EQ(LoadLibrary(Wide(c.path), &module), c.error) << c.path;
    EXPECT_EQ(module, nullptr);
  }
  // A failure Windows reports without an error is no error, and no module.
  ::win32::SetLastError(0);
  ::win32::ScopedCallFailure refused("LoadLibraryW", 0);
  module = reinterpret_cast<::win32::HMODULE>(1);
  EXPECT_EQ(LoadLibrary(Wide(oru::test::FixturePath("product_info.so")), &module), 0u);
  EXPECT_EQ(module, nullptr);
}

}  // namespace
}  // namespace oru::windows
