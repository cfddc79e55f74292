#include "security/symmetric_key_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/crypto_provider_fixture.h"
#include "runtime/module_object_count.h"

namespace halcor_common::crypto_provider::test {
namespace {

class SymmetricKeyProviderTest : public CryptoProviderFixture {
 protected:
  void SetUp() override {
    SetUpFactory();
    ASSERT_EQ(factory->CreateSymmetricKeysCryptoKeyProvider(kAesCbc, provider.put()), 0);
  }
  ~SymmetricKeyProviderTest() override { provider.reset(); }

  oru::objptr_t<ISymmetricKey> NewKey() {
    oru::objptr_t<ISymmetricKey> key;
    EXPECT_EQ(provider->CreateKey(PaddingType::None, key.put()), 0);
    return key;
  }

  // The IVs set on keys so far.
  std::vector<std::string> IvsSet() const {
    std::vector<std::string> ivs;
    for (const auto& call : cng.Calls("BCryptSetProperty")) {
      if (call.text == u"IV") ivs.push_back(Hex(Vec(call.bytes)));
    }
    return ivs;
  }

  oru::objptr_t<ISymmetricCryptoKeyProvider> provider;
};

TEST_F(SymmetricKeyProviderTest, KeysAreCbcOfOneBlockOfFreshMaterialWithAFreshIv) {
  const auto a = NewKey();
  const auto b = NewKey();
  const auto modes = cng.Calls("BCryptSetProperty");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes[0].text, u"ChainingMode");
  const auto ivs = IvsSet();
  ASSERT_EQ(ivs.size(), 2u);
  EXPECT_NE(ivs[0], ivs[1]);
  EXPECT_EQ(ivs[0].size(), 32u) << "one AES block";

  ByteVector sealed;
  ASSERT_EQ(a->Encrypt(Vec(std::string("material")), sealed), 0);
  ByteVector opened;
  const oru::result_t other = b->Decrypt(sealed, opened);
  EXPECT_TRUE(other < 0 || Hex(opened) != Hex(Vec(std::string("material")))) << "the keys differ";
}

TEST_F(SymmetricKeyProviderTest, EachEncryptionHasItsOwnIvAndDecryptionUndoesIt) {
  const auto key = NewKey();
  const ByteVector plain = Vec(std::string("the same 23 bytes, twice"));
  ByteVector first;
  ByteVector second;
  ASSERT_EQ(key->Encrypt(plain, first), 0);
  ASSERT_EQ(key->Encrypt(plain, second), 0);
  EXPECT_EQ(first.size(), 16u + 32u) << "the IV, then the padded ciphertext";
  EXPECT_NE(Hex(first), Hex(second));
  EXPECT_NE(Hex(first).substr(32, 32), Hex(second).substr(32, 32)) << "no shared leading block";
  for (const ByteVector* sealed : {&first, &second}) {
    ByteVector opened;
    ASSERT_EQ(key->Decrypt(*sealed, opened), 0);
    EXPECT_EQ(Hex(opened), Hex(plain));
  }
  ByteVector kept = Vec(std::string("kept"));
  EXPECT_EQ(key->Decrypt(Vec(std::string("short")), kept), R(0x80000046));
  EXPECT_EQ(Hex(kept), Hex(Vec(std::string("kept"))));
  ByteVector blob;
  EXPECT_EQ(key->Export(KeyPairBlobType::Public, blob), R(0x80000043));
  EXPECT_EQ(key->Export(static_cast<KeyPairBlobType>(9), blob), R(0x80000043));
}

TEST_F(SymmetricKeyProviderTest, AFailedHandleStepIsTracedAndNoKeyIsMade) {
  const int32_t objects = oru::GetModuleObjectCount();
  cng.ClearCalls();
  cng.Script("BCryptSetProperty", {win32::STATUS_NOT_SUPPORTED});
  oru::objptr_t<ISymmetricKey> key;
  EXPECT_EQ(provider->CreateKey(PaddingType::None, key.put()), R(0x80000042));
  EXPECT_EQ(key.get(), nullptr);
  EXPECT_TRUE(Traced(300, "AESCBCKeyFactory::GenerateKeyHandle] "));
  EXPECT_TRUE(Traced(300, "(generationStrategy->GenerateKeyHandle(*GetCryptoAPI(), GetProviderHandle(), keyObjectData, "
                          "keyHandle)),(ORU_SUCCEEDED(_result)) failed: result = 0x80000042"));
  EXPECT_FALSE(Traced(300, "CreateCryptoKey"));
  EXPECT_EQ(cng.Count("BCryptGenerateSymmetricKey"), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
}

TEST_F(SymmetricKeyProviderTest, AKeyWhoseIvCannotBeSetIsDestroyed) {
  cng.ClearCalls();
  cng.Script("BCryptSetProperty", {win32::STATUS_SUCCESS, win32::STATUS_INVALID_PARAMETER});
  oru::objptr_t<ISymmetricKey> key;
  EXPECT_EQ(provider->CreateKey(PaddingType::None, key.put()), R(0x80000046));
  EXPECT_TRUE(Traced(300, "AESCBCKeyFactory::CreateCryptoKey] "));
  EXPECT_EQ(cng.Count("BCryptGenerateSymmetricKey"), 1u);
  EXPECT_EQ(cng.Count("BCryptDestroyKey"), 1u);
}

}  // namespace
}  // namespace halcor_common::crypto_provider::test
