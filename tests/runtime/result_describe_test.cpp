/*
 * Checks the sentence written for a result code: the outcome, a description, and the code in
 * brackets. The table feeds one parameterised test, which formats each code into a fresh string
 * and compares the whole text. A separate test covers what happens to format settings the caller
 * left on the formatter.
 */
#include "runtime/result_describe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <ostream>
#include <string_view>

#include "runtime/result.h"

namespace oru::detail {
namespace {

using namespace std::string_view_literals;

struct DescribeCase {
  uint32_t code;
  std::u16string_view text;
};
// Found by googletest through the argument's namespace, so a failing case is shown by its code.
void PrintTo(const DescribeCase& c, std::ostream* os) { *os << "0x" << std::hex << c.code; }


// Host codes such as 0xA6410002 are described by text alone, while others such as 0x8000004C
// repeat the code before the bracketed text. The outcome word follows the top bit, so 0x00000001
// reads as succeeded although its text is False.
const DescribeCase kDescribeCases[] = {
    {0xA6410002, u"failed, Task already exists (0xa6410002)"},
    {0x00000001, u"succeeded, 0x00000001 (False) (0x00000001)"},
    {0x8000004C, u"failed, 0x8000004c (Not found) (0x8000004c)"},
    {0x26440001, u"succeeded, Service is not alive (but may be under construction or destruction) (0x26440001)"},
    {0x00000000, u"succeeded, 0x00000000 (No error) (0x00000000)"},
    {0x26410001, u"succeeded, Request accepted (0x26410001)"},
    {0xA641000B, u"failed, Unknown TaskManager result code (0xa641000b)"},
    {0xA6420001, u"failed, Schedule not set (0xa6420001)"},
    {0xA6430003, u"failed, Settings deserialization failed (0xa6430003)"},
    {0xA6440017, u"failed, Service is not alive (but may be under construction or destruction) (0xa6440017)"},
    // The service manager writes nothing for a code it does not know.
    {0xA644000F, u"failed,  (0xa644000f)"},
    {0x80010102, u"failed, 0x80010102 (File not found) (0x80010102)"},
    {0x80070005, u"failed, 0x80070005 (Unknown result code) (0x80070005)"},
};

class DescribeResultTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeResultTest, WritesOutcomeTextAndCode) {
  string16_t target;
  WideStringFormatter formatter(target);
  DescribeResult(formatter, MakeResult(GetParam().code));
  EXPECT_EQ(std::u16string_view(target.data(), target.size()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, DescribeResultTest, testing::ValuesIn(kDescribeCases),
                         [](const testing::TestParamInfo<DescribeCase>& info) {
                           // The name needs 10 bytes: the x, eight hex digits and the terminator.
                           // Test names must be unique, so a code may appear in the table just
                           // once.
                           char name[16];
                           std::snprintf(name, sizeof(name), "x%08X", static_cast<unsigned>(info.param.code));
                           return std::string(name);
                         });

// None of the four settings may show in the output: no padding to 30, no asterisks, no text cut to
// two characters. Afterwards the width is back to 0, as if used up, and the other three hold the
// caller's values.
TEST(DescribeResultTest, IgnoresCallersSpecAndKeepsItButForWidth) {
  string16_t target;
  WideStringFormatter formatter(target);
  formatter.spec().width = 30;
  formatter.spec().fill = '*';
  formatter.spec().base = 16;
  formatter.spec().precision = 2;
  DescribeResult(formatter, eNotFound);
  EXPECT_EQ(std::u16string_view(target.data(), target.size()), u"failed, 0x8000004c (Not found) (0x8000004c)"sv);
  EXPECT_EQ(formatter.spec().width, 0);
  EXPECT_EQ(formatter.spec().fill, '*');
  EXPECT_EQ(formatter.spec().base, 16u);
  EXPECT_EQ(formatter.spec().precision, 2);
}

}  // namespace
}  // namespace oru::detail
