#include "platform_utils/guid_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/exception.h"
#include "win32/call_faults.h"

namespace platform_utils {
namespace {

TEST(GuidUtilsTest, TextsAreFreshBracedUpperCaseGuids) {
  const oru::string8_t a = CreateGuidText();
  const std::string text(a.data(), a.size());
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  for (size_t dash : {9u, 14u, 19u, 24u}) EXPECT_EQ(text[dash], '-');
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
  const oru::string8_t b = CreateGuidText();
  EXPECT_NE(text, std::string(b.data(), b.size()));
}

TEST(GuidUtilsTest, FailuresThrow) {
  for (const char* call : {"CoCreateGuid", "StringFromGUID2"}) {
    win32::ScopedCallFailure failure(call, 0x80004005);
    EXPECT_THROW(CreateGuidText(), oru::CheckFailedException);
  }
}

}  // namespace
}  // namespace platform_utils
