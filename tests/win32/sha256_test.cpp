/*
 * Checks the one-shot and the incremental SHA-256 against known digests and against each other,
 * comparing the former as lower-case hex text.
 */
#include "win32/security/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace win32::detail {
namespace {

std::string Hex(const Sha256Digest& d) {
  std::string text;
  // Two hex digits and the terminator snprintf writes: byte 0x0a becomes "0a", its leading zero
  // kept by %02x.
  char pair[3];
  for (uint8_t b : d) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(ComputeSha256(c.input.data(), c.input.size())), c.digest);
}

TEST(Sha256Test, PiecewiseEqualsWhole) {
  const std::string text(200, 'x');
  Sha256 h;
  // 200 is 28 pieces of 7 and one of 4, so std::min stops the last read at the text's end. Pieces
  // of 7 also straddle the hash's 64-byte blocks.
  for (size_t i = 0; i < text.size(); i += 7) h.Update(text.data() + i, std::min<size_t>(7, text.size() - i));
  EXPECT_EQ(h.Finish(), ComputeSha256(text.data(), text.size()));
}

}  // namespace
}  // namespace win32::detail
