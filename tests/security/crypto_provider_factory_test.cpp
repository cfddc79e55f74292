#include "security/crypto_provider_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/crypto_provider_fixture.h"

namespace halcor_common::crypto_provider::test {
namespace {

class CryptoProviderFactoryTest : public CryptoProviderFixture {
 protected:
  void SetUp() override { SetUpFactory(); }

  std::string Digest(ICryptoHashProvider* provider, const std::string& data) {
    oru::objptr_t<ICryptoHash> hash;
    EXPECT_EQ(provider->CreateCryptoHash(hash.put()), 0);
    EXPECT_EQ(hash->Update(Vec(data)), 0);
    ByteVector digest;
    EXPECT_EQ(hash->Finish(digest), 0);
    return Hex(digest);
  }
};

TEST_F(CryptoProviderFactoryTest, OneProviderPerKindAndId) {
  oru::objptr_t<ICryptoHashProvider> sha256;
  oru::objptr_t<ICryptoHashProvider> again;
  oru::objptr_t<ICryptoHashProvider> sha1;
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha256, sha256.put()), 0);
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha256, again.put()), 0);
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha1, sha1.put()), 0);
  EXPECT_EQ(sha256.get(), again.get());
  EXPECT_NE(sha256.get(), sha1.get());
  EXPECT_EQ(Digest(sha1.get(), "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest(sha256.get(), "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(cng.Count("BCryptOpenAlgorithmProvider"), 2u);
}

TEST_F(CryptoProviderFactoryTest, AnUnknownIdIsTracedAndNothingIsCached) {
  oru::objptr_t<ICryptoHashProvider> provider;
  EXPECT_EQ(factory->CreateCryptoHashProvider(2, provider.put()), R(0x80000072));
  EXPECT_TRUE(Traced(300, "crypto_provider\t[halcor_common::crypto_provider::CryptoProviderFactoryImpl::"
                          "CreateCryptoHashProvider] "));
  EXPECT_EQ(factory->CreateCryptoHashProvider(2, provider.put()), R(0x80000072)) << "not cached";
  EXPECT_EQ(cng.Count("BCryptOpenAlgorithmProvider"), 0u);
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha1, provider.put()), 0);
  EXPECT_EQ(Digest(provider.get(), "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  oru::objptr_t<IRandomProvider> random;
  EXPECT_EQ(factory->CreateSecureRandomProvider(1, random.put()), R(0x80000072));
  EXPECT_TRUE(Traced(300, "CryptoProviderFactoryImpl::CreateSecureRandomProvider] "));
}

TEST_F(CryptoProviderFactoryTest, ANullOutPointerIsRefusedForEveryKind) {
  tracer.ClearRecords();
  EXPECT_EQ(factory->CreateSymmetricKeysCryptoKeyProvider(kAesCbc, nullptr), R(0x80000046));
  EXPECT_EQ(factory->CreateAsymmetricKeysCryptoKeyProvider(kRsa, nullptr), R(0x80000046));
  EXPECT_EQ(factory->CreateCryptoHashProvider(7, nullptr), R(0x80000046));
  EXPECT_EQ(factory->CreateSecureRandomProvider(kSecureRandom, nullptr), R(0x80000046));
  const auto lines = Lines(300);
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_NE(line.find("(provider),(bool) failed: result = false"), std::string::npos) << line;
  EXPECT_EQ(cng.Count("BCryptOpenAlgorithmProvider"), 0u);
}

TEST_F(CryptoProviderFactoryTest, TheFirstSymmetricRequestCachesTheRandomProvider) {
  oru::objptr_t<ISymmetricCryptoKeyProvider> symmetric;
  ASSERT_EQ(factory->CreateSymmetricKeysCryptoKeyProvider(kAesCbc, symmetric.put()), 0);
  const auto opened = cng.Calls("BCryptOpenAlgorithmProvider");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].text, u"RNG");
  EXPECT_EQ(opened[1].text, u"AES");
  oru::objptr_t<IRandomProvider> random;
  ASSERT_EQ(factory->CreateSecureRandomProvider(kSecureRandom, random.put()), 0);
  EXPECT_EQ(cng.Count("BCryptOpenAlgorithmProvider"), 2u) << "the random provider of the symmetric one";
  ByteVector a;
  ByteVector b;
  ASSERT_EQ(random->GenerateRandom(16, a), 0);
  ASSERT_EQ(random->GenerateRandom(16, b), 0);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(Hex(a), Hex(b));
}

TEST_F(CryptoProviderFactoryTest, AProviderHeldPastTheFactoryClosesItsHandleAtItsOwnRelease) {
  oru::objptr_t<ICryptoHashProvider> provider;
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha256, provider.put()), 0);
  factory.reset();
  EXPECT_EQ(cng.Count("BCryptCloseAlgorithmProvider"), 0u);
  EXPECT_TRUE(Lines(600).empty());
  EXPECT_EQ(Digest(provider.get(), "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  provider.reset();
  EXPECT_EQ(cng.Count("BCryptCloseAlgorithmProvider"), 1u);
  ASSERT_EQ(Lines(600).size(), 1u);
  EXPECT_EQ(Lines(600)[0], "crypto_provider\t[halcor_common::crypto_provider::CryptoProviderBase::~CryptoProviderBase] "
                           "Releasing provider: type = 3; result = 0x00000000");
}

TEST_F(CryptoProviderFactoryTest, AFailedProviderOpeningIsItsCode) {
  cng.Script("BCryptOpenAlgorithmProvider", {win32::STATUS_NOT_FOUND});
  oru::objptr_t<IAsymmetricCryptoKeyProvider> provider;
  EXPECT_EQ(factory->CreateAsymmetricKeysCryptoKeyProvider(kRsa, provider.put()), R(0x80010100));
  EXPECT_TRUE(Traced(300, "CryptoProviderFactoryImpl::CreateAsymmetricKeysCryptoKeyProvider] "));
  EXPECT_EQ(factory->CreateAsymmetricKeysCryptoKeyProvider(kRsa, provider.put()), 0) << "nothing was cached";
}

TEST_F(CryptoProviderFactoryTest, WithoutTheFacadeNoFactoryIsMade) {
  locator.Provide(ISafeCryptoAPI::iid, nullptr);
  oru::objptr_t<ICryptoProviderFactory> other;
  EXPECT_EQ(MakeFactory(&other), R(0x80000001));
  EXPECT_EQ(other.get(), nullptr);
  EXPECT_TRUE(Traced(300, "Object2Factory"));
}

TEST_F(CryptoProviderFactoryTest, ObjectsAnswerTheirOwnIdsOnly) {
  oru::objptr_t<ICryptoHashProvider> provider;
  ASSERT_EQ(factory->CreateCryptoHashProvider(kHashSha1, provider.put()), 0);
  oru::objptr_t<ICryptoHash> hash;
  ASSERT_EQ(provider->CreateCryptoHash(hash.put()), 0);
  oru::IObject* objects[] = {factory.get(), provider.get(), hash.get()};
  for (oru::IObject* object : objects) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(0x12345678, &out), R(0x80000001));
    EXPECT_EQ(out, nullptr);
    oru::objptr_t<oru::IObject> root;
    EXPECT_EQ(object->QueryInterface(0, root.put_void()), 0);
  }
}

}  // namespace
}  // namespace halcor_common::crypto_provider::test
