/*
 * Checks the system message texts of FormatMessageW, both in a buffer the call allocates and in
 * one the caller brings. A helper turns each allocated result into a plain string, with failures
 * written as text too, so one table can hold both kinds of outcome. Later tests install a scoped
 * failure or a scoped text and look again through the same helper.
 */
#include "win32/system/format_message.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

// The text FormatMessageW allocates for `id`, or "(failed <error>)".
std::u16string SystemText(DWORD id, DWORD language = kLanguageEnglishUs) {
  char16_t* buffer = nullptr;
  SetLastError(0);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer through this argument, so the
  // address of the pointer is passed under a cast and the size is 0.
  const DWORD length =
      FormatMessageW(kSystemFlags, nullptr, id, language, reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    // A failed call leaves the pointer null, so this early return has nothing to free.
    EXPECT_EQ(buffer, nullptr);
    const std::string error = std::to_string(GetLastError());
    return u"(failed " + std::u16string(error.begin(), error.end()) + u")";
  }
  std::u16string text(buffer, length);
  EXPECT_EQ(buffer[length], u'\0');
  // The text is copied and its terminator checked before this, since the memory is gone
  // afterwards.
  LocalFree(buffer);
  return text;
}

TEST(FormatMessageTest, SystemTextsOfWin32ErrorsAndNoneForStatuses) {
  struct Case {
    DWORD id;
    std::u16string text;
  };
  const Case cases[] = {
      {2, u"The system cannot find the file specified.\r\n"},
      {3, u"The system cannot find the path specified.\r\n"},
      {5, u"Access is denied.\r\n"},
      {6, u"The handle is invalid.\r\n"},
      {8, u"Not enough memory resources are available to process this command.\r\n"},
      {13, u"The data is invalid.\r\n"},
      {87, u"The parameter is incorrect.\r\n"},
      {122, u"The data area passed to a system call is too small.\r\n"},
      {234, u"More data is available.\r\n"},
      {0x80070005, u"Access is denied.\r\n"},
      {0xC000000D, u"(failed 317)"},
      {0xC0000023, u"(failed 317)"},
      {0x1234, u"(failed 317)"},
  };
  // The id 0x80070005 carries Win32 error 5 in its low word and gets the text of 5, while the
  // status 0xC000000D ends in error 317.
  for (const Case& c : cases) EXPECT_EQ(SystemText(c.id), c.text) << std::hex << c.id;
  EXPECT_EQ(SystemText(5, 0), u"Access is denied.\r\n") << "the neutral language";
  EXPECT_EQ(SystemText(5, 0x407), u"(failed 15100)");
}

TEST(FormatMessageTest, CallerBufferTakesTheTextWithItsTerminator) {
  char16_t buffer[32];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 32, nullptr), 19u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  // The text is 17 characters plus CR and LF, 19 in all, so the terminator needs a 20th place and
  // a size of 19 fails with 122.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 19, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(FormatMessageW(0x800 /* from a module */, nullptr, 5, 0, buffer, 32, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(FormatMessageTest, FailsOnDemandAndTakesTestTexts) {
  {
    ScopedCallFailure failure("FormatMessageW", 8, 1);
    EXPECT_EQ(SystemText(5), u"(failed 8)");
  }
  {
    ScopedSystemMessage text(0xC000000D, u"Odd..\r\n");
    EXPECT_EQ(SystemText(0xC000000D), u"Odd..\r\n");
  }
  EXPECT_EQ(SystemText(0xC000000D), u"(failed 317)");
}

}  // namespace
}  // namespace win32
