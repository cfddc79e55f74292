#include "win32/security/cng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/system/call_faults.h"

namespace win32 {
namespace {

using Bytes = std::vector<BYTE>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

Bytes Word(ULONG value) {
  Bytes b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

Bytes Text(const std::u16string& text) {
  Bytes b((text.size() + 1) * 2, 0);
  std::memcpy(b.data(), text.data(), text.size() * 2);
  return b;
}

class CngTest : public ::testing::Test {
 protected:
  ~CngTest() override {
    for (void* key : keys) BCryptDestroyKey(key);
    for (void* provider : providers) BCryptCloseAlgorithmProvider(provider, 0);
    ClearCallFailures();
    ResetCngObjectLengths();
  }

  void* Open(const char16_t* algorithm) {
    void* provider = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&provider, algorithm, MS_PRIMITIVE_PROVIDER, 0), STATUS_SUCCESS);
    providers.push_back(provider);
    return provider;
  }

  void* AesKey(void* provider, const Bytes& secret) {
    void* key = nullptr;
    EXPECT_EQ(BCryptGenerateSymmetricKey(provider, &key, nullptr, 0, secret.data(), secret.size(), 0), STATUS_SUCCESS);
    keys.push_back(key);
    return key;
  }

  void* RsaPair(ULONG bits) {
    void* key = nullptr;
    EXPECT_EQ(BCryptGenerateKeyPair(Open(BCRYPT_RSA_ALGORITHM), &key, bits, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptFinalizeKeyPair(key, 0), STATUS_SUCCESS);
    keys.push_back(key);
    return key;
  }

  // The two-call read of a property; the status of the first failing call.
  static NTSTATUS Property(void* object, const char16_t* name, Bytes* value) {
    ULONG length = 0;
    NTSTATUS st = BCryptGetProperty(object, name, nullptr, 0, &length, 0);
    if (st != STATUS_SUCCESS) return st;
    value->assign(length, 0);
    st = BCryptGetProperty(object, name, value->data(), length, &length, 0);
    return st;
  }

  static Bytes Crypt(bool encrypt, void* key, const Bytes& input, ULONG flags, void* padding_info = nullptr,
                     NTSTATUS* status = nullptr) {
    ULONG length = 0;
    NTSTATUS st =
        encrypt ? BCryptEncrypt(key, input.data(), input.size(), padding_info, nullptr, 0, nullptr, 0, &length, flags)
                : BCryptDecrypt(key, input.data(), input.size(), padding_info, nullptr, 0, nullptr, 0, &length, flags);
    Bytes output(length);
    if (st == STATUS_SUCCESS) {
      st = encrypt ? BCryptEncrypt(key, input.data(), input.size(), padding_info, nullptr, 0, output.data(), length,
                                   &length, flags)
                   : BCryptDecrypt(key, input.data(), input.size(), padding_info, nullptr, 0, output.data(), length,
                                   &length, flags);
    }
    if (status != nullptr) *status = st;
    if (st != STATUS_SUCCESS) return {};
    output.resize(length);
    return output;
  }

  static Bytes Export(void* key, const char16_t* type, NTSTATUS* status = nullptr) {
    ULONG length = 0;
    NTSTATUS st = BCryptExportKey(key, nullptr, type, nullptr, 0, &length, 0);
    Bytes blob(length);
    if (st == STATUS_SUCCESS) st = BCryptExportKey(key, nullptr, type, blob.data(), length, &length, 0);
    if (status != nullptr) *status = st;
    return st == STATUS_SUCCESS ? blob : Bytes();
  }

  void* Import(const char16_t* type, const Bytes& blob, NTSTATUS expected = STATUS_SUCCESS) {
    void* key = nullptr;
    EXPECT_EQ(BCryptImportKeyPair(Open(BCRYPT_RSA_ALGORITHM), nullptr, type, &key, blob.data(), blob.size(), 0),
              expected);
    if (key != nullptr) keys.push_back(key);
    return key;
  }

  std::vector<void*> providers;
  std::vector<void*> keys;
};

TEST_F(CngTest, ProvidersOpenByAlgorithmAndPrimitiveImplementationOnly) {
  void* provider = nullptr;
  for (const char16_t* algorithm : {u"RSA", u"AES", u"SHA1", u"SHA256", u"RNG"}) {
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0), STATUS_SUCCESS);
    EXPECT_NE(provider, nullptr);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(provider, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(provider, 0), STATUS_INVALID_HANDLE) << "never reused";
  }
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&provider, u"MD5", nullptr, 0), STATUS_NOT_FOUND);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&provider, u"AES", u"Other Provider", 0), STATUS_NOT_FOUND);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(nullptr, u"AES", nullptr, 0), STATUS_INVALID_PARAMETER);
  Bytes value;
  EXPECT_EQ(Property(reinterpret_cast<void*>(0x1234), BCRYPT_ALGORITHM_NAME, &value), STATUS_INVALID_HANDLE);
  void* key = nullptr;
  const Bytes secret(16, 1);
  EXPECT_EQ(BCryptGenerateSymmetricKey(Open(u"SHA1"), &key, nullptr, 0, secret.data(), 16, 0), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(BCryptGenerateSymmetricKey(AesKey(Open(u"AES"), secret), &key, nullptr, 0, secret.data(), 16, 0),
            STATUS_INVALID_HANDLE)
      << "a key is no provider";
}

TEST_F(CngTest, PropertiesInTheirValueForms) {
  void* aes = Open(u"AES");
  void* sha1 = Open(u"SHA1");
  void* sha256 = Open(u"SHA256");
  void* rng = Open(u"RNG");
  void* aes_key = AesKey(aes, Bytes(32, 7));
  void* hash = nullptr;
  ASSERT_EQ(BCryptCreateHash(sha256, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  void* rsa_key = RsaPair(1024);
  struct Case {
    const char* name;
    void* object;
    const char16_t* property;
    NTSTATUS status;
    Bytes value;
  };
  const Case cases[] = {
      {"aes block", aes, BCRYPT_BLOCK_LENGTH, 0, Word(16)},
      {"aes name", aes, BCRYPT_ALGORITHM_NAME, 0, Text(u"AES")},
      {"aes mode", aes, BCRYPT_CHAINING_MODE, 0, Text(u"ChainingModeCBC")},
      {"aes object", aes, BCRYPT_OBJECT_LENGTH, 0, Word(654)},
      {"aes iv", aes, BCRYPT_INITIALIZATION_VECTOR, STATUS_NOT_SUPPORTED, {}},
      {"aes key block", aes_key, BCRYPT_BLOCK_LENGTH, 0, Word(16)},
      {"aes key iv", aes_key, BCRYPT_INITIALIZATION_VECTOR, 0, Bytes(16, 0)},
      {"sha1 digest", sha1, BCRYPT_HASH_LENGTH, 0, Word(20)},
      {"sha256 digest", sha256, BCRYPT_HASH_LENGTH, 0, Word(32)},
      {"sha256 block", sha256, BCRYPT_HASH_BLOCK_LENGTH, 0, Word(64)},
      {"sha256 object", sha256, BCRYPT_OBJECT_LENGTH, 0, Word(310)},
      {"sha1 chaining", sha1, BCRYPT_CHAINING_MODE, STATUS_NOT_SUPPORTED, {}},
      {"hash name", hash, BCRYPT_ALGORITHM_NAME, 0, Text(u"SHA256")},
      {"hash digest", hash, BCRYPT_HASH_LENGTH, 0, Word(32)},
      {"rng name", rng, BCRYPT_ALGORITHM_NAME, 0, Text(u"RNG")},
      {"rng block", rng, BCRYPT_BLOCK_LENGTH, STATUS_NOT_SUPPORTED, {}},
      {"rsa key block", rsa_key, BCRYPT_BLOCK_LENGTH, 0, Word(128)},
      {"rsa key mode", rsa_key, BCRYPT_CHAINING_MODE, STATUS_NOT_SUPPORTED, {}},
      {"empty name", sha1, u"", STATUS_NOT_SUPPORTED, {}},
  };
  for (const Case& c : cases) {
    Bytes value;
    EXPECT_EQ(Property(c.object, c.property, &value), c.status) << c.name;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  // A short buffer gives the needed length.
  BYTE small[2];
  ULONG needed = 0;
  EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_BLOCK_LENGTH, small, sizeof small, &needed, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
}

TEST_F(CngTest, HashesOfKnownAnswers) {
  struct Case {
    const char16_t* algorithm;
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {u"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {u"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {u"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case& c : cases) {
    void* provider = Open(c.algorithm);
    Bytes object(400);
    void* hash = nullptr;
    ASSERT_EQ(BCryptCreateHash(provider, &hash, object.data(), object.size(), nullptr, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(BCryptHashData(hash, reinterpret_cast<const BYTE*>(c.input.data()), c.input.size(), 0), STATUS_SUCCESS);
    Bytes digest(c.digest.size() / 2);
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), digest.size() - 1, 0), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(BCryptFinishHash(hash, digest.data(), digest.size(), 0), STATUS_SUCCESS);
    EXPECT_EQ(ToHex(digest), c.digest);
    EXPECT_EQ(BCryptHashData(hash, digest.data(), 1, 0), STATUS_INVALID_PARAMETER) << "finished";
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  }
  void* hash = nullptr;
  Bytes short_object(309);
  EXPECT_EQ(BCryptCreateHash(Open(u"SHA256"), &hash, short_object.data(), short_object.size(), nullptr, 0, 0),
            STATUS_BUFFER_TOO_SMALL);
  const BYTE secret[4] = {1, 2, 3, 4};
  EXPECT_EQ(BCryptCreateHash(Open(u"SHA256"), &hash, nullptr, 0, secret, 4, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(CngTest, AesKnownAnswersInEcbAndCbcWithTheChainingValueKept) {
  // FIPS-197 C.1, in ECB.
  void* ecb_provider = Open(u"AES");
  ASSERT_EQ(BCryptSetProperty(ecb_provider, BCRYPT_CHAINING_MODE, Text(u"ChainingModeECB").data(), 32, 0), 0);
  void* ecb = AesKey(ecb_provider, FromHex("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(ToHex(Crypt(true, ecb, FromHex("00112233445566778899aabbccddeeff"), 0)),
            "69c4e0d86a7b0430d8cdb78070b4c55a");

  // SP 800-38A F.2.1: two blocks in one call, or one after the other.
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
  void* provider = Open(u"AES");
  void* whole = AesKey(provider, key);
  ASSERT_EQ(BCryptSetProperty(whole, BCRYPT_INITIALIZATION_VECTOR, iv.data(), 16, 0), STATUS_SUCCESS);
  EXPECT_EQ(ToHex(Crypt(true, whole, plain, 0)), cipher);
  void* halves = AesKey(provider, key);
  ASSERT_EQ(BCryptSetProperty(halves, BCRYPT_INITIALIZATION_VECTOR, iv.data(), 16, 0), STATUS_SUCCESS);
  void* copy = nullptr;
  ASSERT_EQ(BCryptDuplicateKey(halves, &copy, nullptr, 0, 0), STATUS_SUCCESS);
  keys.push_back(copy);
  const std::string first = ToHex(Crypt(true, halves, Bytes(plain.begin(), plain.begin() + 16), 0));
  const std::string second = ToHex(Crypt(true, halves, Bytes(plain.begin() + 16, plain.end()), 0));
  EXPECT_EQ(first + second, cipher) << "no IV argument continues from the chaining value";
  EXPECT_EQ(ToHex(Crypt(true, copy, plain, 0)), cipher) << "the copy starts where its key was";

  // An IV argument starts from it and gets the last block back.
  Bytes iv_argument = iv;
  Bytes output(32);
  ULONG length = 0;
  ASSERT_EQ(BCryptEncrypt(copy, plain.data(), 32, nullptr, iv_argument.data(), 16, output.data(), 32, &length, 0), 0);
  EXPECT_EQ(ToHex(output), cipher);
  EXPECT_EQ(ToHex(iv_argument), cipher.substr(32));
}

TEST_F(CngTest, AesBlockPaddingSecretsAndSizes) {
  void* provider = Open(u"AES");
  void* key = AesKey(provider, Bytes(16, 3));
  void* same = AesKey(provider, Bytes(16, 3));
  const Bytes plain(17, 0x42);
  const Bytes cipher = Crypt(true, key, plain, BCRYPT_BLOCK_PADDING);
  EXPECT_EQ(cipher.size(), 32u);
  EXPECT_EQ(Crypt(false, same, cipher, BCRYPT_BLOCK_PADDING), plain);

  NTSTATUS st = 0;
  Crypt(true, key, plain, 0, nullptr, &st);
  EXPECT_EQ(st, STATUS_INVALID_BUFFER_SIZE) << "no padding needs whole blocks";
  void* other = AesKey(provider, Bytes(16, 4));
  Crypt(false, other, cipher, BCRYPT_BLOCK_PADDING, nullptr, &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER) << "a failed decryption";

  // A short output buffer gives the needed length.
  Bytes output(16);
  ULONG needed = 0;
  EXPECT_EQ(BCryptEncrypt(key, plain.data(), 17, nullptr, nullptr, 0, output.data(), 16, &needed, 1),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 32u);

  void* made = nullptr;
  for (const ULONG size : {0u, 15u, 20u, 33u}) {
    const Bytes secret(size + 1, 1);
    EXPECT_EQ(BCryptGenerateSymmetricKey(provider, &made, nullptr, 0, secret.data(), size, 0), STATUS_INVALID_PARAMETER)
        << size;
  }
  for (const ULONG size : {16u, 24u, 32u}) {
    void* encryptor = AesKey(provider, Bytes(size, 9));
    void* decryptor = AesKey(provider, Bytes(size, 9));
    EXPECT_EQ(Crypt(false, decryptor, Crypt(true, encryptor, plain, 1), 1), plain) << size;
  }
  Bytes object(653);
  const Bytes secret(16, 1);
  EXPECT_EQ(BCryptGenerateSymmetricKey(provider, &made, object.data(), object.size(), secret.data(), 16, 0),
            STATUS_BUFFER_TOO_SMALL);
  SetCngObjectLength(u"AES", 100);
  ASSERT_EQ(BCryptGenerateSymmetricKey(provider, &made, object.data(), 100, secret.data(), 16, 0), STATUS_SUCCESS);
  keys.push_back(made);
  void* copy = nullptr;
  EXPECT_EQ(BCryptDuplicateKey(made, &copy, object.data(), 99, 0), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(CngTest, ProviderChainingModeGoesToKeysMadeAfter) {
  void* provider = Open(u"AES");
  void* before = AesKey(provider, Bytes(16, 1));
  ASSERT_EQ(BCryptSetProperty(provider, BCRYPT_CHAINING_MODE, Text(u"ChainingModeECB").data(), 32, 0), 0);
  void* after = AesKey(provider, Bytes(16, 1));
  Bytes value;
  ASSERT_EQ(Property(before, BCRYPT_CHAINING_MODE, &value), 0);
  EXPECT_EQ(value, Text(u"ChainingModeCBC"));
  ASSERT_EQ(Property(after, BCRYPT_CHAINING_MODE, &value), 0);
  EXPECT_EQ(value, Text(u"ChainingModeECB"));
  EXPECT_EQ(BCryptSetProperty(provider, BCRYPT_CHAINING_MODE, Text(u"ChainingModeGCM").data(), 32, 0),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptSetProperty(after, BCRYPT_INITIALIZATION_VECTOR, value.data(), 15, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptSetProperty(after, BCRYPT_BLOCK_LENGTH, Word(8).data(), 4, 0), STATUS_NOT_SUPPORTED);
}

TEST_F(CngTest, RsaPairsBlobsAndPaddings) {
  void* pending = nullptr;
  ASSERT_EQ(BCryptGenerateKeyPair(Open(u"RSA"), &pending, 1024, 0), STATUS_SUCCESS);
  keys.push_back(pending);
  NTSTATUS st = 0;
  Crypt(true, pending, Bytes(10, 1), BCRYPT_PAD_PKCS1, nullptr, &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER) << "usable once finalised";
  ASSERT_EQ(BCryptFinalizeKeyPair(pending, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptFinalizeKeyPair(pending, 0), STATUS_INVALID_PARAMETER);
  void* odd = nullptr;
  EXPECT_EQ(BCryptGenerateKeyPair(Open(u"RSA"), &odd, 1000, 0), STATUS_INVALID_PARAMETER);

  const Bytes public_blob = Export(pending, BCRYPT_RSAPUBLIC_BLOB);
  const Bytes private_blob = Export(pending, BCRYPT_RSAPRIVATE_BLOB);
  BCRYPT_RSAKEY_BLOB header;
  ASSERT_GE(public_blob.size(), sizeof header);
  std::memcpy(&header, public_blob.data(), sizeof header);
  EXPECT_EQ(header.Magic, BCRYPT_RSAPUBLIC_MAGIC);
  EXPECT_EQ(header.BitLength, 1024u);
  EXPECT_EQ(header.cbModulus, 128u);
  EXPECT_EQ(header.cbPublicExp, 3u);
  EXPECT_EQ(header.cbPrime1 + header.cbPrime2, 0u);
  EXPECT_EQ(ToHex(Bytes(public_blob.begin() + sizeof header, public_blob.begin() + sizeof header + 3)), "010001");
  EXPECT_EQ(public_blob.size(), sizeof header + 3 + 128);
  std::memcpy(&header, private_blob.data(), sizeof header);
  EXPECT_EQ(header.Magic, BCRYPT_RSAPRIVATE_MAGIC);
  EXPECT_EQ(private_blob.size(), sizeof header + 3 + 128 + header.cbPrime1 + header.cbPrime2);

  void* encryptor = Import(BCRYPT_RSAPUBLIC_BLOB, public_blob);
  void* decryptor = Import(BCRYPT_RSAPRIVATE_BLOB, private_blob);
  Export(encryptor, BCRYPT_RSAPRIVATE_BLOB, &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER) << "a public key has no private blob";
  BYTE label[] = "label";
  BCRYPT_OAEP_PADDING_INFO oaep{u"SHA1", label, sizeof label};
  BYTE other_label[] = "other";
  BCRYPT_OAEP_PADDING_INFO other{u"SHA1", other_label, sizeof other_label};
  BCRYPT_OAEP_PADDING_INFO sha256{u"SHA256", label, sizeof label};
  struct Case {
    const char* name;
    ULONG flags;
    void* encrypt_info;
    void* decrypt_info;
    size_t size;
    bool decrypts;
  };
  const Case cases[] = {
      {"oaep", BCRYPT_PAD_OAEP, &oaep, &oaep, 62, true},
      {"oaep sha256", BCRYPT_PAD_OAEP, &sha256, &sha256, 30, true},
      {"oaep other label", BCRYPT_PAD_OAEP, &oaep, &other, 62, false},
      {"pkcs1", BCRYPT_PAD_PKCS1, nullptr, nullptr, 117, true},
      {"none", BCRYPT_PAD_NONE, nullptr, nullptr, 128, true},
  };
  for (const Case& c : cases) {
    Bytes plain(c.size, 0x5A);
    plain[0] = 0x01;  // below the modulus for no padding
    const Bytes cipher = Crypt(true, encryptor, plain, c.flags, c.encrypt_info);
    EXPECT_EQ(cipher.size(), 128u) << c.name;
    Crypt(false, decryptor, cipher, c.flags, c.decrypt_info, &st);
    EXPECT_EQ(st, c.decrypts ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER) << c.name;
    if (c.decrypts) {
      EXPECT_EQ(Crypt(false, decryptor, cipher, c.flags, c.decrypt_info), plain) << c.name;
    }
  }
  Crypt(true, encryptor, Bytes(118, 1), BCRYPT_PAD_PKCS1, nullptr, &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER) << "too long for one block";
  Crypt(false, encryptor, Bytes(128, 1), BCRYPT_PAD_PKCS1, nullptr, &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER) << "a public key does not decrypt";

  // The layer's opaque blob and damaged blobs.
  void* reopened = Import(BCRYPT_OPAQUE_KEY_BLOB, Export(decryptor, BCRYPT_OPAQUE_KEY_BLOB));
  EXPECT_EQ(Export(reopened, BCRYPT_RSAPRIVATE_BLOB), private_blob);
  Bytes damaged = private_blob;
  damaged.back() ^= 1;
  Import(BCRYPT_RSAPRIVATE_BLOB, damaged, STATUS_INVALID_PARAMETER);
  Import(BCRYPT_RSAPRIVATE_BLOB, public_blob, STATUS_INVALID_PARAMETER);
  Import(BCRYPT_RSAPUBLIC_BLOB, Bytes(public_blob.begin(), public_blob.end() - 1), STATUS_INVALID_PARAMETER);
  Import(BCRYPT_KEY_DATA_BLOB, public_blob, STATUS_INVALID_PARAMETER);
}

TEST_F(CngTest, AesKeysExportAsKeyDataAndOpaqueBlobs) {
  const Bytes secret = FromHex("000102030405060708090a0b0c0d0e0f");
  void* key = AesKey(Open(u"AES"), secret);
  const Bytes blob = Export(key, BCRYPT_KEY_DATA_BLOB);
  BCRYPT_KEY_DATA_BLOB_HEADER header;
  ASSERT_EQ(blob.size(), sizeof header + 16);
  std::memcpy(&header, blob.data(), sizeof header);
  EXPECT_EQ(header.dwMagic, 0x4D42444Bu);
  EXPECT_EQ(header.dwVersion, 1u);
  EXPECT_EQ(header.cbKeyData, 16u);
  EXPECT_EQ(Bytes(blob.begin() + sizeof header, blob.end()), secret);
  EXPECT_FALSE(Export(key, BCRYPT_OPAQUE_KEY_BLOB).empty());
  NTSTATUS st = 0;
  Export(key, BCRYPT_RSAPUBLIC_BLOB, &st);
  EXPECT_EQ(st, STATUS_NOT_SUPPORTED);
  Export(key, u"Nonsense", &st);
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
  ULONG length = 0;
  EXPECT_EQ(BCryptExportKey(key, key, BCRYPT_KEY_DATA_BLOB, nullptr, 0, &length, 0), STATUS_NOT_SUPPORTED);
}

TEST_F(CngTest, RandomBytesFromAnRngProviderOrTheSystem) {
  Bytes a(64, 0);
  Bytes b(64, 0);
  void* rng = Open(u"RNG");
  ASSERT_EQ(BCryptGenRandom(rng, a.data(), a.size(), 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptGenRandom(nullptr, b.data(), b.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
  EXPECT_NE(a, Bytes(64, 0));
  EXPECT_NE(a, b);
  EXPECT_EQ(BCryptGenRandom(Open(u"AES"), a.data(), a.size(), 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptGenRandom(rng, nullptr, 0, 0), STATUS_SUCCESS);
}

TEST_F(CngTest, EveryCallFailsOnDemandWithTheInjectedStatus) {
  void* rng = Open(u"RNG");
  Bytes out(8, 0);
  {
    ScopedCallFailure failure("BCryptGenRandom", 0xC0000017, 1);
    EXPECT_EQ(BCryptGenRandom(rng, out.data(), out.size(), 0), STATUS_NO_MEMORY);
  }
  EXPECT_EQ(out, Bytes(8, 0));
  EXPECT_EQ(BCryptGenRandom(rng, out.data(), out.size(), 0), STATUS_SUCCESS);
  ScopedCallFailure failure("BCryptOpenAlgorithmProvider", 0xC0000225, 1);
  void* provider = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&provider, u"AES", nullptr, 0), STATUS_NOT_FOUND);
}

}  // namespace
}  // namespace win32
