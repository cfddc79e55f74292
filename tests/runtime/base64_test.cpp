#include "runtime/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oru {
namespace {

TEST(Base64Test, PadsToFour) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"},
               {{0xFB, 0xFF}, "+/8="}, {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes.data(), c.bytes.size()), c.text);
    std::vector<uint8_t> decoded{1, 2, 3};
    ASSERT_TRUE(DecodeBase64(c.text, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(Base64Test, DecodingRefusesAnythingButWholeGroupsOfTheAlphabetWithTrailingPadding) {
  const std::string cases[] = {"Zg=",  "Zg",       "Z===",  "Zg=a", "Z=g=", "====",
                               "Zm9v=", " Zm9v",   "Zm9v\n", "Zm-v", "Zm_v", std::string("Zm9v\0AAA", 8),
                               "Zm\xC3\xA9", "Zm9vZ==="};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> decoded{1};
    EXPECT_FALSE(DecodeBase64(text, &decoded));
    EXPECT_TRUE(decoded.empty());
  }
}

}  // namespace
}  // namespace oru
