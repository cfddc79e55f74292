#include "security/cng_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runtime/exception.h"

namespace halcor_common::crypto_provider::cng_texts {
namespace {

TEST(CngTextsTest, EnumerationsAsTheirTexts) {
  EXPECT_EQ(std::u16string(AlgorithmText(AlgorithmType::Rsa)), u"RSA");
  EXPECT_EQ(std::u16string(AlgorithmText(AlgorithmType::Rng)), u"RNG");
  EXPECT_EQ(std::u16string(KeyParamText(KeyParamType::Iv)), u"IV");
  EXPECT_EQ(std::u16string(ChainingModeText(ChainingModeType::None)), u"");
  EXPECT_EQ(std::u16string(ChainingModeText(ChainingModeType::Cbc)), u"ChainingModeCBC");
  EXPECT_EQ(std::u16string(HashParamText(HashParamType::HashBlockLength)), u"HashBlockLength");
  EXPECT_EQ(std::u16string(HashParamText(static_cast<HashParamType>(3))), u"");
  EXPECT_EQ(std::u16string(BlobTypeText(4)), u"");
  EXPECT_EQ(std::u16string(KeyPairBlobText(KeyPairBlobType::Opaque)), u"OpaqueKeyBlob");
  EXPECT_EQ(std::u16string(KeyExportText(KeyExportType::KeyData)), u"KeyDataBlob");
  EXPECT_EQ(std::u16string(KeyExportText(KeyExportType::Opaque)), u"OpaqueKeyBlob");
  EXPECT_EQ(KeyLength(asymmetricKeyAlgId::RSA3072), 3072u);
}

TEST(CngTextsTest, ValuesOutsideTheirTablesFailTheCheck) {
  EXPECT_THROW(AlgorithmText(static_cast<AlgorithmType>(5)), oru::CheckFailedException);
  EXPECT_THROW(KeyLength(asymmetricKeyAlgId::RSA1024), oru::CheckFailedException) << "no new 1024-bit pairs";
  EXPECT_THROW(KeyLength(static_cast<asymmetricKeyAlgId>(2)), oru::CheckFailedException);
  EXPECT_THROW(KeyParamText(static_cast<KeyParamType>(5)), oru::CheckFailedException);
  EXPECT_THROW(ChainingModeText(static_cast<ChainingModeType>(3)), oru::CheckFailedException);
  EXPECT_THROW(KeyPairBlobText(static_cast<KeyPairBlobType>(3)), oru::CheckFailedException);
  EXPECT_THROW(KeyExportText(static_cast<KeyExportType>(2)), oru::CheckFailedException);
  EXPECT_THROW(PaddingOf(static_cast<PaddingType>(3)), oru::CheckFailedException);
}

TEST(CngTextsTest, TextsBackToValuesAndTheMapsError) {
  EXPECT_EQ(AlgorithmFromText(u"SHA256"), AlgorithmType::Sha256);
  EXPECT_EQ(ChainingModeFromText(u""), ChainingModeType::None);
  EXPECT_EQ(ChainingModeFromText(u"ChainingModeECB"), ChainingModeType::Ecb);
  try {
    AlgorithmFromText(u"RNG");
    ADD_FAILURE() << "RNG has no value";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
  EXPECT_THROW(ChainingModeFromText(u"ChainingModeGCM"), std::out_of_range);
}

TEST(CngTextsTest, PaddingFlagsAndOverheads) {
  EXPECT_EQ(PaddingOf(PaddingType::None).flag, 0x1u);
  EXPECT_EQ(PaddingOf(PaddingType::None).overhead, 0u);
  EXPECT_EQ(PaddingOf(PaddingType::Pkcs1).flag, 0x2u);
  EXPECT_EQ(PaddingOf(PaddingType::Pkcs1).overhead, 11u);
  EXPECT_EQ(PaddingOf(PaddingType::Oaep).flag, 0x4u);
  EXPECT_EQ(PaddingOf(PaddingType::Oaep).overhead, 66u);
  EXPECT_TRUE(PaddingOf(PaddingType::Oaep).oaep);
}

}  // namespace
}  // namespace halcor_common::crypto_provider::cng_texts
