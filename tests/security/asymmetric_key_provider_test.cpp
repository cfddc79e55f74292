#include "security/asymmetric_key_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doubles/crypto_provider_fixture.h"

namespace halcor_common::crypto_provider::test {
namespace {

class AsymmetricKeyProviderTest : public CryptoProviderFixture {
 protected:
  void SetUp() override {
    SetUpFactory();
    ASSERT_EQ(factory->CreateAsymmetricKeysCryptoKeyProvider(kRsa, provider.put()), 0);
  }
  ~AsymmetricKeyProviderTest() override { provider.reset(); }

  oru::objptr_t<IAsymmetricCryptoKeyProvider> provider;
};

// The module's own pairs are 3072 bits: 1024 is too weak for a new key.
TEST_F(AsymmetricKeyProviderTest, AGeneratedPairRoundTripsAndExportsItsPublicBlob) {
  oru::objptr_t<IAsymmetricKey> pair;
  ASSERT_EQ(provider->GenerateKey(PaddingType::Oaep, pair.put()), 0);
  const auto generated = cng.Calls("BCryptGenerateKeyPair");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].size, 3072u);
  EXPECT_EQ(cng.Count("BCryptFinalizeKeyPair"), 1u);

  const ByteVector secret = Vec(std::string("a secret of more than one OAEP block of 318 bytes, so it is cut in two: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
  ByteVector cipher;
  ASSERT_EQ(pair->Encrypt(secret, cipher), 0);
  EXPECT_EQ(cipher.size(), 768u) << "two blocks of 384 bytes";
  ByteVector plain;
  ASSERT_EQ(pair->Decrypt(cipher, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(secret));

  ByteVector blob;
  ASSERT_EQ(pair->Export(KeyPairBlobType::Public, blob), 0);
  ASSERT_GE(blob.size(), 24u);
  uint32_t magic = 0;
  uint32_t bits = 0;
  std::memcpy(&magic, blob.data(), 4);
  std::memcpy(&bits, blob.data() + 4, 4);
  EXPECT_EQ(magic, 0x31415352u) << "RSAPUBLICBLOB";
  EXPECT_EQ(bits, 3072u);
  EXPECT_EQ(cng.Calls("BCryptExportKey").back().text, u"RSAPUBLICBLOB");

  // The public blob imports and encrypts what the pair decrypts.
  oru::objptr_t<IAsymmetricKey> imported;
  ASSERT_EQ(provider->ImportKey(blob, PaddingType::Oaep, KeyPairBlobType::Public, imported.put()), 0);
  EXPECT_EQ(cng.Calls("BCryptImportKeyPair").back().text, u"RSAPUBLICBLOB");
  ByteVector again;
  ASSERT_EQ(imported->Encrypt(secret, again), 0);
  ASSERT_EQ(pair->Decrypt(again, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(secret));
}

// Keys made before the length changed still import and encrypt.
TEST_F(AsymmetricKeyProviderTest, AnExisting1024BitPublicBlobStillImportsAndEncrypts) {
  win32::BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_EQ(win32::BCryptOpenAlgorithmProvider(&algorithm, u"RSA", nullptr, 0), 0);
  win32::BCRYPT_KEY_HANDLE old_pair = nullptr;
  ASSERT_EQ(win32::BCryptGenerateKeyPair(algorithm, &old_pair, 1024, 0), 0);
  ASSERT_EQ(win32::BCryptFinalizeKeyPair(old_pair, 0), 0);
  win32::ULONG size = 0;
  ASSERT_EQ(win32::BCryptExportKey(old_pair, nullptr, u"RSAPUBLICBLOB", nullptr, 0, &size, 0), 0);
  ByteVector blob(size);
  ASSERT_EQ(win32::BCryptExportKey(old_pair, nullptr, u"RSAPUBLICBLOB", blob.data(), size, &size, 0), 0);

  oru::objptr_t<IAsymmetricKey> imported;
  ASSERT_EQ(provider->ImportKey(blob, PaddingType::Oaep, KeyPairBlobType::Public, imported.put()), 0);
  ByteVector cipher;
  ASSERT_EQ(imported->Encrypt(Vec(std::string("still readable by the old key's owner")), cipher), 0);
  EXPECT_EQ(cipher.size(), 128u);
  EXPECT_EQ(win32::BCryptDestroyKey(old_pair), 0);
  EXPECT_EQ(win32::BCryptCloseAlgorithmProvider(algorithm, 0), 0);
}

TEST_F(AsymmetricKeyProviderTest, FailedStepsAreTracedAndTheirCodesReturned) {
  oru::objptr_t<IAsymmetricKey> key;
  EXPECT_EQ(provider->ImportKey(Vec(std::string("no blob")), PaddingType::Pkcs1, static_cast<KeyPairBlobType>(7),
                                key.put()),
            R(0x80000072))
      << "an unknown representation is the facade's to refuse";
  EXPECT_TRUE(Traced(300, "(generationStrategy->ImportKeyPairData( *GetCryptoAPI(), GetProviderHandle(), keyData, "
                          "representationMode, keyHandle)),(ORU_SUCCEEDED(_result)) failed: result = 0x80000072"));

  cng.Script("BCryptGenerateKeyPair", {win32::STATUS_NO_MEMORY});
  EXPECT_EQ(provider->GenerateKey(PaddingType::Oaep, key.put()), R(0x80000041));
  EXPECT_TRUE(Traced(300, "(api.GenerateKeyPair(providerHandle, asymmetricKeyAlgId::RSA3072, 0, outHandle)),"
                          "(ORU_SUCCEEDED(_result)) failed: result = 0x80000041"));

  cng.ClearCalls();
  cng.Script("BCryptFinalizeKeyPair", {win32::STATUS_INVALID_PARAMETER});
  EXPECT_EQ(provider->GenerateKey(PaddingType::Oaep, key.put()), R(0x80000046));
  EXPECT_EQ(cng.Count("BCryptDestroyKey"), 1u) << "the unfinished pair is destroyed";
  EXPECT_EQ(key.get(), nullptr);
}

}  // namespace
}  // namespace halcor_common::crypto_provider::test
