/*
 * Drives the CryptoAPI hash calls from acquiring a provider, through creating, feeding and reading
 * a hash, to releasing the handles. The fixture holds one AES-type provider per test, and its
 * helpers Digest and Value run the usual sequence, with Hex making the result comparable to known
 * digests. The other tests leave that path: short buffers, data after the value was read, stale
 * handles, an HMAC with an imported key, injected failures and the default provider of another
 * type. Order matters throughout, since reading a hash's value closes it to further data.
 */
#include "win32/security/crypt_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// The high four bits come first and each byte gives two digits, so 0x0b becomes "0b".
std::string Hex(const std::vector<BYTE>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

class CryptHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Armed failures outlive the call that sets them, so they are cleared before the provider is
    // acquired and again after the test; otherwise one could hit an unrelated call.
    ClearCallFailures();
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  }
  void TearDown() override {
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    ClearCallFailures();
  }

  // The value of a hash, read by the two-call protocol.
  static std::vector<BYTE> Value(HCRYPTHASH hash) {
    // The first call passes no buffer and only learns the size; the second fills a buffer of
    // exactly that size. After this the hash takes no more data.
    DWORD size = 0;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    std::vector<BYTE> value(size);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    return value;
  }

  std::string Digest(ALG_ID algorithm, const std::string& data) {
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(provider, algorithm, 0, 0, &hash));
    // For empty input no data call is made at all, so the digest of "" is that of a hash read
    // straight after creation.
    if (!data.empty()) {
      EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0));
    }
    const std::string hex = Hex(Value(hash));
    EXPECT_TRUE(CryptDestroyHash(hash));
    return hex;
  }

  HCRYPTPROV provider = 0;
};

TEST_F(CryptHashTest, DigestsOfKnownData) {
  const struct {
    ALG_ID algorithm;
    std::string data;
    std::string digest;
  } cases[] = {
      {CALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {CALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CALG_SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CALG_SHA_256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.algorithm, c.data), c.digest) << c.algorithm << " " << c.data;
}

TEST_F(CryptHashTest, TheValueFollowsTheTwoCallProtocolAndFinishesTheHash) {
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
  DWORD size = 0;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
  EXPECT_EQ(size, 32u);
  std::vector<BYTE> shortBuffer(16);
  // On entry size is the room in the buffer, on return the room needed: 16 goes in, the call
  // fails, and 32 comes back.
  size = 16;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, shortBuffer.data(), &size, 0));
  EXPECT_EQ(GetLastError(), 234u);
  EXPECT_EQ(size, 32u);
  const std::vector<BYTE> first = Value(hash);
  // Finishing happens once; a second read gives the same bytes and does not hash again.
  EXPECT_EQ(Value(hash), first) << "read again";
  const BYTE more = 1;
  EXPECT_FALSE(CryptHashData(hash, &more, 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  DWORD algorithm = 0;
  // The variable still holds 32 from the failed read, so it is set to the 4 bytes of the buffer
  // passed now.
  size = sizeof algorithm;
  EXPECT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0));
  EXPECT_EQ(algorithm, CALG_SHA_256);
  EXPECT_TRUE(CryptDestroyHash(hash));
  // A destroyed handle is refused with an error, not accepted silently.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
}

TEST_F(CryptHashTest, HmacOverMd5WithAPlainTextKey) {
  // Lays out a plain-text key as the import expects it: the header, a DWORD with the key length,
  // then the key bytes. A 16-byte key makes 8 + 4 + 16 = 28 bytes.
  auto blob_of = [](const std::vector<BYTE>& key) {
    BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RC2};
    std::vector<BYTE> blob(sizeof header + sizeof(DWORD) + key.size());
    const DWORD length = static_cast<DWORD>(key.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, &length, sizeof length);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!key.empty()) std::memcpy(blob.data() + sizeof header + sizeof length, key.data(), key.size());
    return blob;
  };
  HCRYPTKEY key = 0;
  const std::vector<BYTE> empty = blob_of({});
  // A well-formed blob with a key length of zero is refused for its key, and no handle needs
  // destroying.
  EXPECT_FALSE(CryptImportKey(provider, empty.data(), static_cast<DWORD>(empty.size()), 0, CRYPT_IPSEC_HMAC_KEY, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);

  const std::vector<BYTE> blob = blob_of(std::vector<BYTE>(16, 0x0b));
  ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_IPSEC_HMAC_KEY, &key));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_HMAC, key, 0, &hash));
  const std::string data = "Hi There";
  // An HMAC hash takes data only after HP_HMAC_INFO has named its inner algorithm. The refused
  // bytes do not count: the digest below is that of a single "Hi There".
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), 8, 0)) << "no inner hash yet";
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  // Only the inner algorithm is given; null strings with zero lengths leave the HMAC padding at
  // its defaults.
  HMAC_INFO info{CALG_MD5, nullptr, 0, nullptr, 0};
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), 8, 0));
  EXPECT_EQ(Hex(Value(hash)), "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptDestroyKey(key));
}

TEST_F(CryptHashTest, RefusalsAndFailuresOnDemand) {
  HCRYPTPROV other = 0;
  // Each row departs from an acceptable call in one respect, so the error can be tied to the type,
  // the name or the flags.
  const struct {
    const char* name;
    const char16_t* provider_name;
    DWORD type;
    DWORD flags;
    DWORD error;
  } refused[] = {
      {"another type", MS_ENH_RSA_AES_PROV_W, 7, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
      {"another name", u"Another Provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
      {"no flags", MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, 0, NTE_BAD_FLAGS},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, c.provider_name, c.type, c.flags)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The same name and type that were refused with zero flags are accepted with CRYPT_NEWKEYSET.
  ASSERT_TRUE(CryptAcquireContextW(&other, nullptr, MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
  EXPECT_TRUE(CryptReleaseContext(other, 0));
  EXPECT_FALSE(CryptReleaseContext(other, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);

  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider, 0x8005, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  // The log starts just before the failing call, so it holds that call alone. The entry shows that
  // a call failed on demand is still recorded.
  ScopedCallLog log;
  InjectCallFailure("CryptAcquireContextW", NTE_BAD_KEYSET, 1);
  EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"CryptAcquireContextW 0xf0000000 (null)"});
}

TEST_F(CryptHashTest, TheDefaultFullProviderHashesLikeTheAesOne) {
  DWORD size = 0;
  ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, nullptr, &size));
  // The size is counted in bytes and includes the terminator, so half of it is the number of
  // 16-bit units.
  std::u16string name(size / 2, u'\0');
  // Four bytes hold two units, too few for the name; the call fails and reports the full size
  // again.
  DWORD short_size = 4;
  EXPECT_FALSE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, name.data(), &short_size));
  EXPECT_EQ(GetLastError(), kErrorMoreData);
  EXPECT_EQ(short_size, size);
  ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, name.data(), &size));
  // Going through c_str() cuts the string at its terminator, which the buffer also contains.
  EXPECT_EQ(std::u16string(name.c_str()), kFullProviderName);
  EXPECT_FALSE(CryptGetDefaultProviderW(7, nullptr, CRYPT_MACHINE_DEFAULT, name.data(), &size));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);

  HCRYPTPROV full = 0;
  ASSERT_TRUE(CryptAcquireContextW(&full, nullptr, name.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(full, CALG_MD5, 0, 0, &hash));
  // Neither hash was fed any data, so both providers must give the MD5 of empty input.
  EXPECT_EQ(Hex(Value(hash)), Digest(CALG_MD5, ""));
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptReleaseContext(full, 0));
  // Name and type have to belong together: SetUp acquires this name as PROV_RSA_AES, but as
  // PROV_RSA_FULL it is unknown.
  EXPECT_FALSE(CryptAcquireContextW(&full, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
}

}  // namespace
}  // namespace win32
