#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/crypto_facade_fixture.h"
#include "doubles/scripted_cng.h"
#include "security/safe_crypto_api_proxy.h"

namespace halcor_common::crypto_provider {
namespace {

using test::Bytes;
using test::Hex;
using test::R;
using test::ScriptedCng;
using test::Vec;
using test::Word;

class SafeCryptoApiEncryptionTest : public test::CryptoFacadeFixture {
 protected:
  SafeCryptoApiEncryptionTest() {
    UseScriptedCng();
    MakeFacade();
  }

  // A 1024-bit pair from the platform layer, imported as its public and
  // private keys.
  void ImportLegacyPair(KeyHandle* encryptor, KeyHandle* decryptor) {
    void* provider = nullptr;
    void* key = nullptr;
    ASSERT_EQ(win32::BCryptOpenAlgorithmProvider(&provider, u"RSA", nullptr, 0), 0);
    ASSERT_EQ(win32::BCryptGenerateKeyPair(provider, &key, 1024, 0), 0);
    ASSERT_EQ(win32::BCryptFinalizeKeyPair(key, 0), 0);
    for (const bool with_private : {false, true}) {
      const char16_t* type = with_private ? u"RSAPRIVATEBLOB" : u"RSAPUBLICBLOB";
      win32::ULONG length = 0;
      ASSERT_EQ(win32::BCryptExportKey(key, nullptr, type, nullptr, 0, &length, 0), 0);
      ByteVector blob;
      blob.resize(length);
      ASSERT_EQ(win32::BCryptExportKey(key, nullptr, type, blob.data(), length, &length, 0), 0);
      *(with_private ? decryptor : encryptor) =
          Import(with_private ? KeyPairBlobType::Private : KeyPairBlobType::Public, blob);
    }
    win32::BCryptDestroyKey(key);
    win32::BCryptCloseAlgorithmProvider(provider, 0);
  }

  KeyHandle EcbKey(const Bytes& secret) {
    ProviderHandle aes = Open(AlgorithmType::Aes);
    EXPECT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Word(1), 0), 0);
    return AesKey(aes, secret);
  }

  std::vector<uint64_t> InputSizes(const std::string& call) const {
    std::vector<uint64_t> sizes;
    for (const auto& c : cng.Calls(call)) sizes.push_back(c.size);
    return sizes;
  }
};

TEST_F(SafeCryptoApiEncryptionTest, RsaBlocksAreCutByTheKeyAndThePadding) {
  KeyHandle encryptor = nullptr;
  KeyHandle decryptor = nullptr;
  ImportLegacyPair(&encryptor, &decryptor);
  struct Case {
    PaddingType padding;
    size_t size;
    std::vector<uint64_t> pieces;
    size_t encrypted;
  };
  const Case cases[] = {
      {PaddingType::Oaep, 124, {62, 62}, 256},
      {PaddingType::Pkcs1, 234, {117, 117}, 256},
      {PaddingType::Pkcs1, 118, {117, 1}, 256},
      {PaddingType::Oaep, 10, {10}, 128},
  };
  for (const Case& c : cases) {
    Bytes data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    cng.ClearCalls();
    tracer.ClearRecords();
    ByteVector cipher;
    ASSERT_EQ(facade->EncryptBlockable(encryptor, c.padding, Vec(data), 0, cipher), 0) << c.size;
    // Each piece asks once for room for its block.
    std::vector<uint64_t> calls;
    for (const uint64_t piece : c.pieces) calls.insert(calls.end(), {piece, piece});
    EXPECT_EQ(InputSizes("BCryptEncrypt"), calls) << c.size;
    EXPECT_EQ(cipher.size(), c.encrypted);
    EXPECT_TRUE(Traced(700,
                       "crypto_provider\t[halcor_common::crypto_provider::SafeCryptoAPIProxyImpl::EncryptBlockable] "
                       "Encryption Started " +
                           std::to_string(c.size) + "\t blockLength 128"));
    cng.ClearCalls();
    ByteVector plain;
    ASSERT_EQ(facade->DecryptBlockable(decryptor, c.padding, cipher, 0, plain), 0) << c.size;
    EXPECT_EQ(InputSizes("BCryptDecrypt"), std::vector<uint64_t>(c.encrypted / 128, 128)) << c.size;
    EXPECT_EQ(test::Std(plain), data);
    EXPECT_TRUE(
        Traced(700, "DecryptBlockable] Decryption Started " + std::to_string(c.encrypted) + "\t blockLength 128"));
  }
}

TEST_F(SafeCryptoApiEncryptionTest, ABlockNoLongerThanThePaddingIsRefused) {
  KeyHandle encryptor = nullptr;
  KeyHandle decryptor = nullptr;
  ImportLegacyPair(&encryptor, &decryptor);
  cng.AnswerProperty(u"BlockLength", {66, 0, 0, 0});
  cng.ClearCalls();
  tracer.ClearRecords();
  ByteVector result = Vec(Bytes{1});
  EXPECT_EQ(facade->EncryptBlockable(encryptor, PaddingType::Oaep, Vec(Bytes(10, 1)), 0, result), R(0x80000046));
  ASSERT_EQ(Lines(300).size(), 1u);
  EXPECT_NE(Lines(300)[0].find("(blockLength > paddingSize),(bool) failed: result = false"), std::string::npos);
  EXPECT_EQ(cng.Count("BCryptEncrypt"), 0u);
  EXPECT_EQ(test::Std(result), Bytes{1});
  cng.AnswerProperty(u"BlockLength", {67, 0, 0, 0});
  EXPECT_EQ(facade->EncryptBlockable(encryptor, static_cast<PaddingType>(3), Vec(Bytes(10, 1)), 0, result),
            R(0x80000072))
      << "a padding outside its table";
}

TEST_F(SafeCryptoApiEncryptionTest, EcbBlocksPadAndDecryptInDoubleBlocks) {
  const Bytes secret(16, 0x21);
  KeyHandle key = EcbKey(secret);
  const Bytes data(17, 0x44);
  cng.ClearCalls();
  ByteVector cipher;
  ASSERT_EQ(facade->EncryptBlockable(key, PaddingType::None, Vec(data), 0, cipher), 0);
  EXPECT_EQ(InputSizes("BCryptEncrypt"), (std::vector<uint64_t>{16, 16, 1, 1})) << "each piece asked for room once";
  EXPECT_EQ(cipher.size(), 48u);
  for (const auto& call : cng.Calls("BCryptEncrypt")) EXPECT_EQ(call.flags, 0x1u) << "block padding";
  cng.ClearCalls();
  ByteVector plain;
  ASSERT_EQ(facade->DecryptBlockable(key, PaddingType::None, cipher, 0, plain), 0);
  EXPECT_EQ(InputSizes("BCryptDecrypt"), (std::vector<uint64_t>{32, 16}));
  EXPECT_EQ(test::Std(plain), data);

  cng.ClearCalls();
  ASSERT_EQ(facade->EncryptBlockable(key, PaddingType::None, Vec(Bytes(8, 1)), 0, cipher), 0);
  ASSERT_EQ(cipher.size(), 16u);
  ASSERT_EQ(facade->DecryptBlockable(key, PaddingType::None, cipher, 0, plain), 0);
  EXPECT_EQ(plain.size(), 8u) << "one block: one chunk of 16";
}

TEST_F(SafeCryptoApiEncryptionTest, CbcKeysAndEmptyDataAreRefusedByTheBlockablePair) {
  KeyHandle cbc = AesKey(Open(AlgorithmType::Aes), Bytes(16, 1));
  ByteVector result = Vec(Bytes{5, 5});
  ByteVector cipher;
  ASSERT_EQ(facade->EncryptBlockable(cbc, PaddingType::None, Vec(Bytes(16, 2)), 0, cipher), 0);
  EXPECT_EQ(facade->DecryptBlockable(cbc, PaddingType::None, cipher, 0, result), R(0x80000072));
  EXPECT_EQ(facade->EncryptBlockable(cbc, PaddingType::None, ByteVector(), 0, result), R(0x80000072));
  EXPECT_EQ(facade->DecryptBlockable(EcbKey(Bytes(16, 1)), PaddingType::None, ByteVector(), 0, result), R(0x80000072));
  EXPECT_EQ(facade->EncryptStreamable(cbc, PaddingType::None, ByteVector(), 0, result), R(0x80000072));
  EXPECT_EQ(test::Std(result), (Bytes{5, 5}));
}

TEST_F(SafeCryptoApiEncryptionTest, StreamsStartFromTheKeysIvEveryTime) {
  ProviderHandle aes = Open(AlgorithmType::Aes);
  KeyHandle key = AesKey(aes, Bytes(32, 0x17));
  ASSERT_EQ(facade->SetKeyParam(key, KeyParamType::Iv, Vec(Bytes(16, 0x0F)), 0), 0);
  const ByteVector data = Vec(std::string("stream of some forty-one bytes of text.."));
  tracer.ClearRecords();
  ByteVector first;
  ByteVector second;
  ASSERT_EQ(facade->EncryptStreamable(key, PaddingType::None, data, 0, first), 0);
  ASSERT_EQ(facade->EncryptStreamable(key, PaddingType::None, data, 0, second), 0);
  EXPECT_EQ(Hex(first), Hex(second));
  EXPECT_EQ(first.size(), 48u);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(key)));
  EXPECT_TRUE(Traced(700, "EncryptStreamable] Streamable Encryption Started\t key=0x" + std::string(handle)));
  EXPECT_EQ(Hex(Property(key, KeyParamType::Iv)), Hex(Vec(Bytes(16, 0x0F))))
      << "the key's own chaining value is untouched";
  ByteVector plain;
  ASSERT_EQ(facade->DecryptStreamable(key, PaddingType::None, first, 0, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(data));
  EXPECT_EQ(InputSizes("BCryptDuplicateKey"), (std::vector<uint64_t>{618, 999, 618, 999, 618, 999}))
      << "the layer's key object is longer than half the first buffer";
  EXPECT_EQ(cng.Count("BCryptDestroyKey"), 3u) << "every copy destroyed";
  EXPECT_TRUE(Traced(700, "DecryptStreamable] Streamable Decryption Started\t key=0x"));
}

TEST_F(SafeCryptoApiEncryptionTest, DataOfAnotherKeyFailsToDecrypt) {
  ProviderHandle aes = Open(AlgorithmType::Aes);
  KeyHandle mine = AesKey(aes, Bytes(16, 0x01));
  KeyHandle other = AesKey(aes, Bytes(16, 0x02));
  ByteVector foreign;
  ASSERT_EQ(facade->EncryptStreamable(other, PaddingType::None, Vec(std::string("not for this key")), 0, foreign), 0);
  tracer.ClearRecords();
  ByteVector plain = Vec(Bytes{3});
  EXPECT_EQ(facade->DecryptStreamable(mine, PaddingType::None, foreign, 0, plain), R(0x80000072));
  EXPECT_TRUE(Traced(300, "BCryptDecrypt failed. NTSTATUS: -1073741811"));
  EXPECT_EQ(test::Std(plain), Bytes{3});
}

TEST_F(SafeCryptoApiEncryptionTest, TheKeyObjectBufferGrowsWhileThePlatformAsks) {
  KeyHandle key = AesKey(Open(AlgorithmType::Aes), Bytes(16, 1));
  cng.Script("BCryptDuplicateKey",
             {win32::STATUS_BUFFER_TOO_SMALL, win32::STATUS_BUFFER_TOO_SMALL, win32::STATUS_BUFFER_TOO_SMALL});
  cng.ClearCalls();
  ByteVector result;
  ASSERT_EQ(facade->EncryptStreamable(key, PaddingType::None, Vec(Bytes(5, 9)), 0, result), 0);
  EXPECT_EQ(InputSizes("BCryptDuplicateKey"), (std::vector<uint64_t>{618, 999, 1617, 2616}));
  EXPECT_EQ(result.size(), 16u);

  cng.Script("BCryptDuplicateKey", {win32::STATUS_INVALID_HANDLE});
  EXPECT_EQ(facade->EncryptStreamable(key, PaddingType::None, Vec(Bytes(5, 9)), 0, result), R(0x80010101));
  EXPECT_TRUE(Traced(300, "Expression: 'res'"));
}

TEST_F(SafeCryptoApiEncryptionTest, AFailedDestroyOfTheCopyIsTracedAndTheCallSucceeds) {
  KeyHandle key = AesKey(Open(AlgorithmType::Aes), Bytes(16, 1));
  cng.Script("BCryptDestroyKey", {win32::STATUS_INVALID_HANDLE});
  tracer.ClearRecords();
  ByteVector result;
  EXPECT_EQ(facade->EncryptStreamable(key, PaddingType::None, Vec(Bytes(20, 9)), 0, result), 0);
  EXPECT_EQ(result.size(), 32u);
  ASSERT_EQ(Lines(300).size(), 1u);
  EXPECT_NE(Lines(300)[0].find("Failed to delete key handle=0x"), std::string::npos);
}

TEST_F(SafeCryptoApiEncryptionTest, PlatformEncryptionFailuresGiveTheirMappedCode) {
  KeyHandle key = EcbKey(Bytes(16, 1));
  cng.Script("BCryptEncrypt", {win32::STATUS_INVALID_HANDLE});
  tracer.ClearRecords();
  ByteVector result = Vec(Bytes{8});
  EXPECT_EQ(facade->EncryptBlockable(key, PaddingType::None, Vec(Bytes(4, 1)), 0, result), R(0x80010101));
  EXPECT_TRUE(Traced(300,
                     "System error: 0xc0000008. . Expression: "
                     "'(res == ((NTSTATUS)0xC0000023L)) || (res == ((NTSTATUS)0x00000000L))'"));
  EXPECT_EQ(test::Std(result), Bytes{8});
}

}  // namespace
}  // namespace halcor_common::crypto_provider
