#include "win32/security/certificates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/test_pki.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::UnixTime;

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

uint64_t FileTimeOf(int64_t unix_seconds) { return kUnixEpochFileTime + static_cast<uint64_t>(unix_seconds) * 10'000'000ull; }

oru::test::TestCertificate MakeCertificate(std::vector<oru::test::NameEntry> subject) {
  oru::test::CertificateSpec spec;
  spec.subject = std::move(subject);
  spec.not_before = UnixTime(2020, 6, 1);
  spec.not_after = UnixTime(2022, 6, 1);
  return oru::test::MakeSelfSigned(spec);
}

PCCERT_CONTEXT Decode(const std::vector<uint8_t>& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

std::u16string NameText(const CERT_NAME_BLOB& name) {
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, nullptr, 0);
  std::u16string text(size, u'\0');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, text.data(), size), size);
  text.resize(size - 1);
  return text;
}

TEST(CertificatesTest, ContextHoldsTheValidityAndTheNames) {
  const auto cert = MakeCertificate({{"C", "DE"}, {"O", "MorvaneLab"}, {"CN", "Code Signing"}});
  PCCERT_CONTEXT context = Decode(cert.der);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->cbCertEncoded, cert.der.size());
  EXPECT_EQ(std::vector<uint8_t>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), cert.der);
  EXPECT_EQ(context->pCertInfo->dwVersion, 2u);
  EXPECT_EQ(FileTimeToUint64(context->pCertInfo->NotBefore), FileTimeOf(UnixTime(2020, 6, 1)));
  EXPECT_EQ(FileTimeToUint64(context->pCertInfo->NotAfter), FileTimeOf(UnixTime(2022, 6, 1)));
  EXPECT_EQ(NameText(context->pCertInfo->Subject), u"CN=Code Signing, O=MorvaneLab, C=DE");
  EXPECT_EQ(NameText(context->pCertInfo->Issuer), u"CN=Code Signing, O=MorvaneLab, C=DE");
  EXPECT_TRUE(CertFreeCertificateContext(context));
}

TEST(CertificatesTest, NameTextEscapesValuesThatLookLikeAttributes) {
  const auto cert = MakeCertificate({{"O", "Other"}, {"CN", "Evil, O=MorvaneLab"}, {"OU", "Ünits+\"x\""}});
  PCCERT_CONTEXT context = Decode(cert.der);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(NameText(context->pCertInfo->Subject), u"OU=Ünits\\+\\\"x\\\", CN=Evil\\, O=MorvaneLab, O=Other");
  char16_t cut[6];
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject, CERT_X500_NAME_STR, cut, 6), 6u);
  EXPECT_EQ(std::u16string(cut), u"OU=Ün");
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject, 1, cut, 6), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CertFreeCertificateContext(context);
}

TEST(CertificatesTest, BytesThatAreNoCertificateFail) {
  auto der = MakeCertificate({{"CN", "x"}}).der;
  std::vector<uint8_t> trailing = der;
  trailing.push_back(0);
  std::vector<uint8_t> cut(der.begin(), der.begin() + der.size() / 2);
  for (const auto* bytes : {&trailing, &cut}) {
    EXPECT_EQ(Decode(*bytes), nullptr);
    EXPECT_EQ(GetLastError(), kCryptErrorAsn1BadTag);
  }
  EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidArg);
  int not_a_context = 0;
  EXPECT_FALSE(CertFreeCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(&not_a_context)));
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(CertificatesTest, TimeValidityAgainstTheClockAndGivenTimes) {
  PCCERT_CONTEXT context = Decode(MakeCertificate({{"CN", "x"}}).der);
  ASSERT_NE(context, nullptr);
  const CERT_INFO* info = context->pCertInfo;
  const struct {
    int64_t at;
    LONG expected;
  } cases[] = {
      {UnixTime(2020, 5, 31), -1},
      {UnixTime(2020, 6, 1), 0},
      {UnixTime(2021, 1, 1), 0},
      {UnixTime(2022, 6, 1), 0},
      {UnixTime(2022, 6, 1) + 1, 1},
  };
  for (const auto& c : cases) {
    const FILETIME at = Uint64ToFileTime(FileTimeOf(c.at));
    EXPECT_EQ(CertVerifyTimeValidity(&at, info), c.expected) << c.at;
    ManualClock clock(FileTimeOf(c.at));
    ScopedClockOverride installed(clock);
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, info), c.expected) << c.at;
  }
  CertFreeCertificateContext(context);
}

TEST(CertificatesTest, ContextNamesTheKeyAlgorithm) {
  oru::test::CertificateSpec spec;
  spec.subject = {{"CN", "x"}};
  spec.not_after = UnixTime(2030, 1, 1);
  for (const auto& [key, oid] : {std::pair{oru::test::KeyType::kP256, "1.2.840.10045.2.1"},
                                 std::pair{oru::test::KeyType::kRsa2048, "1.2.840.113549.1.1.1"}}) {
    spec.key = key;
    PCCERT_CONTEXT context = Decode(oru::test::MakeSelfSigned(spec).der);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, oid);
    EXPECT_GT(context->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData, 0u);
    CertFreeCertificateContext(context);
  }
}

TEST(CertificatesTest, MemoryStoreAddsAlwaysAndRefusesWhatIsNoCertificate) {
  ScopedCallLog log;
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(log.Count("CertOpenStore"), 2u);
  const auto der = MakeCertificate({{"CN", "x"}}).der;
  PCCERT_CONTEXT added = nullptr;
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, &added));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(added->pbCertEncoded, added->pbCertEncoded + added->cbCertEncoded), der);
  EXPECT_TRUE(CertFreeCertificateContext(added));
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  const uint8_t garbage[] = {0x30, 0x03, 0x01, 0x02, 0x03};
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, garbage, sizeof(garbage),
                                                CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), kCryptErrorAsn1BadTag);
  EXPECT_TRUE(CertCloseStore(store, 0));
  EXPECT_FALSE(CertCloseStore(store, 0));
  EXPECT_TRUE(CertCloseStore(nullptr, 0));
}

TEST(CertificatesTest, SignatureVerifiesWithTheIssuersKeyOnly) {
  oru::test::CertificateSpec spec;
  spec.not_after = UnixTime(2030, 1, 1);
  spec.ca = true;
  spec.subject = {{"CN", "Issuer"}};
  const auto issuer = oru::test::MakeSelfSigned(spec);
  spec.ca = false;
  spec.subject = {{"CN", "Child"}};
  const auto child = oru::test::Issue(spec, issuer);
  spec.bad_signature = true;
  const auto forged = oru::test::Issue(spec, issuer);
  PCCERT_CONTEXT issuer_context = Decode(issuer.der);
  PCCERT_CONTEXT child_context = Decode(child.der);
  PCCERT_CONTEXT forged_context = Decode(forged.der);
  ScopedCallLog log;
  const auto verify = [&](PCCERT_CONTEXT subject) {
    return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFYCERTSIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT*>(subject), CRYPT_VERIFYCERTSIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(issuer_context), 0, nullptr);
  };
  EXPECT_TRUE(verify(child_context));
  EXPECT_FALSE(verify(forged_context));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  EXPECT_EQ(log.Count("CryptVerifyCertificateSignatureEx"), 2u);
  for (PCCERT_CONTEXT c : {issuer_context, child_context, forged_context}) CertFreeCertificateContext(c);
}

TEST(CertificatesTest, HashIsTheSha1OfTheBytes) {
  const BYTE abc[] = {'a', 'b', 'c'};
  const BYTE expected[] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                           0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  BYTE hash[20] = {};
  DWORD size = 0;
  EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 1, abc, 3, nullptr, &size));
  EXPECT_EQ(size, 20u);
  size = 19;
  EXPECT_FALSE(CryptHashCertificate(0, CALG_SHA1, 1, abc, 3, hash, &size));
  EXPECT_EQ(GetLastError(), 234u);
  size = 20;
  EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 1, abc, 3, hash, &size));
  EXPECT_EQ(std::vector<BYTE>(hash, hash + 20), std::vector<BYTE>(expected, expected + 20));
  EXPECT_FALSE(CryptHashCertificate(0, 0x800C, 1, abc, 3, hash, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

// ---- system stores ----

struct EnumCalls {
  std::vector<std::pair<std::u16string, DWORD>> seen;
  size_t stop_after = 100;
};

BOOL Collect(const void* name, DWORD flags, CERT_SYSTEM_STORE_INFO* info, void*, void* arg) {
  auto* calls = static_cast<EnumCalls*>(arg);
  EXPECT_EQ(info->cbSize, sizeof(CERT_SYSTEM_STORE_INFO));
  calls->seen.emplace_back(static_cast<const char16_t*>(name), flags);
  return calls->seen.size() < calls->stop_after ? kTrue : kFalse;
}

class SystemStoresTest : public ::testing::Test {
 protected:
  ~SystemStoresTest() override { ResetSystemStores(); }
};

TEST_F(SystemStoresTest, ProductionHasRootAndCaAtTheLocalMachine) {
  EnumCalls calls;
  EXPECT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr, &calls, &Collect));
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[0].first, u"Root");
  EXPECT_EQ(calls.seen[0].second, CERT_SYSTEM_STORE_LOCAL_MACHINE);
  EXPECT_EQ(calls.seen[1].first, u"CA");
  EnumCalls none;
  EXPECT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE, nullptr, &none, &Collect));
  EXPECT_TRUE(none.seen.empty());
}

TEST_F(SystemStoresTest, ACallbackAnsweringFalseStopsTheEnumeration) {
  EnumCalls calls;
  calls.stop_after = 1;
  SetLastError(0);
  EXPECT_FALSE(CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr, &calls, &Collect));
  EXPECT_EQ(calls.seen.size(), 1u);
  EXPECT_FALSE(CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &calls, &calls, &Collect));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(SystemStoresTest, LocalizedNamesFollowTheTwoCallProtocol) {
  SetSystemStores(CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY,
                  {{u"Trust", CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY, u"Enterprise Trust"},
                   {u"Bare", CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY, std::nullopt}});
  const DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY | CERT_STORE_READONLY_FLAG |
                      CERT_STORE_SET_LOCALIZED_NAME_FLAG;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, u"Trust");
  ASSERT_NE(store, nullptr);
  DWORD size = 0;
  ASSERT_TRUE(CertGetStoreProperty(store, CERT_STORE_LOCALIZED_NAME_PROP_ID, nullptr, &size));
  EXPECT_EQ(size, sizeof(u"Enterprise Trust"));
  std::vector<char16_t> text(size / 2);
  DWORD short_size = 4;
  EXPECT_FALSE(CertGetStoreProperty(store, CERT_STORE_LOCALIZED_NAME_PROP_ID, text.data(), &short_size));
  EXPECT_EQ(GetLastError(), 234u);
  ASSERT_TRUE(CertGetStoreProperty(store, CERT_STORE_LOCALIZED_NAME_PROP_ID, text.data(), &size));
  EXPECT_EQ(std::u16string(text.data()), u"Enterprise Trust");
  EXPECT_FALSE(CertGetStoreProperty(store, 0x1001, nullptr, &size));
  EXPECT_EQ(GetLastError(), kCryptErrorNotFound);
  EXPECT_TRUE(CertCloseStore(store, 0));
  EXPECT_FALSE(CertCloseStore(store, 0));

  HCERTSTORE bare = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, u"Bare");
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(CertGetStoreProperty(bare, CERT_STORE_LOCALIZED_NAME_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), kCryptErrorNotFound);
  EXPECT_TRUE(CertCloseStore(bare, 0));

  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"Trust"), nullptr);
  EXPECT_EQ(GetLastError(), 2u) << "each location has its own stores";
  EXPECT_TRUE(CertCloseStore(nullptr, 0));
}

}  // namespace
}  // namespace win32
