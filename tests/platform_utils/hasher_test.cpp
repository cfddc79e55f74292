/*
 * Checks the salted hash texts and the upgrade path for stored MD5 texts. CalculateHash works on
 * the MD5 text of the input, so UpgradeHash can reach the same value from that MD5 text and the
 * salt without knowing the input.
 */
#include "platform_utils/hasher.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/exception.h"

namespace halcor_common::hash {
namespace {

// Drops the upper byte of each unit, which loses nothing for hex digits.
std::string Narrow(const oru::string16_t& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(static_cast<char>(c));
  return narrow;
}

oru::string16_t Wide(const char* text) {
  oru::string16_t wide;
  for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(*c));
  return wide;
}

TEST(HasherTest, SaltedHashTexts) {
  const auto hasher = CreateHasher();
  EXPECT_EQ(Narrow(hasher->CalculateHash(Wide("secret"), Wide("salt"))),
            "9313D9018257FD01CD8C8F9E6F42BFCC820CC4B3168042611099D94149CFE34E");
  // Even an empty text and salt hash the 32-character MD5 text of no bytes.
  EXPECT_EQ(hasher->CalculateHash(oru::string16_t(), oru::string16_t()),
            hasher->UpgradeHash(Wide("D41D8CD98F00B204E9800998ECF8427E"), oru::string16_t()));
  EXPECT_NE(Narrow(hasher->CalculateHash(oru::string16_t(), oru::string16_t())),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(HasherTest, AStoredMd5TextUpgradesToTheSameHash) {
  const auto hasher = CreateHasher();
  const oru::string16_t hash = hasher->CalculateHash(Wide("secret"), Wide("salt"));
  EXPECT_EQ(hasher->UpgradeHash(Wide("09433E1853385270B51511571E35EECA"), Wide("salt")), hash);
  // The MD5 text is hashed as characters and not as the number it spells, so lower-case digits
  // give a different hash.
  EXPECT_NE(hasher->UpgradeHash(Wide("09433e1853385270b51511571e35eeca"), Wide("salt")), hash);
  EXPECT_EQ(hash.size(), 64u);
}

}  // namespace
}  // namespace halcor_common::hash
