#include "oru_host/security/signature_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/maker_signing.h"
#include "doubles/temp_folder.h"
#include "platform_utils/signature_check.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace oru_host {
namespace {

class SignatureVerifierTest : public ::testing::Test {
 protected:
  oru::objptr_t<oru::IIO> Open(const std::string& name) {
    oru::objptr_t<oru::IIO> file;
    EXPECT_EQ(platform_utils::OpenReadOnlyFile(m_dir.Wide(name).c_str(), file.put()), 0);
    return file;
  }
  oru::result_t VerifyFile(const std::string& name, SignatureInfo* signer) {
    auto file = Open(name);
    SignatureInfo countersigner;
    countersigner.subject = u"stale";
    const oru::result_t rc = m_verifier->VerifyFile(file.get(), signer, &countersigner);
    if (rc == 0) {
      EXPECT_TRUE(countersigner.subject.empty());
    }
    return rc;
  }

  win32::ManualClock m_clock;  // 2021-01-01
  win32::ScopedClockOverride m_installed{m_clock};
  oru::test::MakerSigning m_signing;
  oru::test::TempFolder m_dir;
  oru::objptr_t<SignatureVerifier> m_verifier = SignatureVerifier::Create({m_signing.root().der});
};

TEST_F(SignatureVerifierTest, SignedFileGivesSignerNames) {
  oru::test::WriteFileBytes(m_dir.File("f.so"), std::vector<uint8_t>(100'000, 0x5A));  // read in several pieces
  m_signing.SignAsMaker(m_dir.File("f.so"));
  SignatureInfo signer;
  EXPECT_EQ(VerifyFile("f.so", &signer), 0);
  EXPECT_EQ(std::u16string(signer.subject.c_str()), u"CN=MorvaneLab Code Signing, O=MorvaneLab, C=DE");
  EXPECT_EQ(std::u16string(signer.issuer.c_str()), u"O=Test Roots, CN=Test Signing Root");
}

TEST_F(SignatureVerifierTest, FailuresAnswerAndSetTheLastError) {
  oru::test::WriteFileBytes(m_dir.File("unsigned"), {1});
  oru::test::WriteFileBytes(m_dir.File("garbage"), {1});
  oru::test::WriteFileBytes(m_dir.File("garbage.p7s"), {0x30, 0x03, 1, 2, 3});
  oru::test::WriteFileBytes(m_dir.File("changed"), {1, 2});
  m_signing.SignAsMaker(m_dir.File("changed"));
  oru::test::WriteFileBytes(m_dir.File("changed"), {1, 3});
  oru::test::WriteFileBytes(m_dir.File("no_usage"), {1});
  m_signing.Sign(m_dir.File("no_usage"), m_signing.Signer({{"O", "MorvaneLab"}}, false));
  oru::test::MakerSigning elsewhere;
  oru::test::WriteFileBytes(m_dir.File("other_root"), {1});
  elsewhere.SignAsMaker(m_dir.File("other_root"));
  oru::test::WriteFileBytes(m_dir.File("self_signed"), {1});
  oru::test::CertificateSpec spec;
  spec.subject = {{"O", "MorvaneLab"}};
  spec.not_before = oru::test::UnixTime(2020, 1, 1);
  spec.not_after = oru::test::UnixTime(2030, 1, 1);
  spec.code_signing = true;
  m_signing.Sign(m_dir.File("self_signed"), oru::test::MakeSelfSigned(spec));

  const struct {
    const char* name;
    oru::result_t answer;
  } cases[] = {
      {"unsigned", kTrustNoSignature}, {"garbage", kTrustNoSignature},  {"changed", kTrustBadDigest},
      {"no_usage", kCertWrongUsage},   {"other_root", kCertUntrustedRoot}, {"self_signed", kCertUntrustedRoot},
  };
  for (const auto& c : cases) {
    SignatureInfo signer;
    win32::SetLastError(0);
    EXPECT_EQ(VerifyFile(c.name, &signer), c.answer) << c.name;
    EXPECT_EQ(win32::GetLastError(), static_cast<win32::DWORD>(c.answer)) << c.name;
    EXPECT_TRUE(signer.subject.empty()) << c.name;
  }
}

TEST_F(SignatureVerifierTest, AppendedSignatureCoversTheBytesBeforeIt) {
  struct Case {
    const char* name;
    bool as_maker;
    bool change_content;
    oru::result_t expected;
  };
  oru::test::MakerSigning elsewhere;
  for (const Case c : {Case{"maker", true, false, 0}, Case{"changed", true, true, kTrustBadDigest},
                       Case{"foreign_root", false, false, kCertUntrustedRoot}}) {
    SCOPED_TRACE(c.name);
    oru::test::WriteFileBytes(m_dir.File(c.name), std::vector<uint8_t>(5000, 0x3C));
    (c.as_maker ? m_signing : elsewhere).SignAppendedAsMaker(m_dir.File(c.name));
    if (c.change_content) {
      auto bytes = oru::test::ReadFileBytes(m_dir.File(c.name));
      bytes[0] ^= 1;
      oru::test::WriteFileBytes(m_dir.File(c.name), bytes);
    }
    SignatureInfo signer;
    EXPECT_EQ(VerifyFile(c.name, &signer), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(std::u16string(signer.subject.c_str()), u"CN=MorvaneLab Code Signing, O=MorvaneLab, C=DE");
    }
  }
  // A trailer announcing more than the file holds is no signature.
  oru::test::WriteFileBytes(m_dir.File("short"), {'a', 'b', 0x40, 0, 0, 0, 'Z', 'T', 'R', 'S', 'I', 'G', '0', '1'});
  SignatureInfo signer;
  EXPECT_EQ(VerifyFile("short", &signer), kTrustNoSignature);
}

TEST_F(SignatureVerifierTest, ValidityFollowsTheClock) {
  oru::test::WriteFileBytes(m_dir.File("f"), {1});
  m_signing.SignAsMaker(m_dir.File("f"));
  SignatureInfo signer;
  m_clock.SetSystemTime(132'000'000'000'000'000);  // 2019
  EXPECT_EQ(VerifyFile("f", &signer), kCertExpired);
  m_clock.SetSystemTime(140'000'000'000'000'000);  // 2044
  EXPECT_EQ(VerifyFile("f", &signer), kCertExpired);
}

TEST_F(SignatureVerifierTest, AFileByItsPath) {
  oru::test::WriteFileBytes(m_dir.File("g"), {1, 2});
  m_signing.SignAsMaker(m_dir.File("g"));
  oru::test::WriteFileBytes(m_dir.File("unsigned"), {1, 2});
  SignatureVerificationParams params;
  params.flags = 8;
  SignatureVerificationResult result;
  EXPECT_EQ(m_verifier->VerifySignatureByFilename(m_dir.Wide("g").c_str(), params, &result), 0);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_EQ(m_verifier->VerifySignatureByFilename(m_dir.Wide("unsigned").c_str(), params, &result), 1);
  EXPECT_EQ(result.flags, kNoTrustedCertificate);
  EXPECT_EQ(std::u16string(result.text.c_str()), u"no signature");
  EXPECT_EQ(SignatureVerifier::Create({})->VerifySignatureByFilename(m_dir.Wide("g").c_str(), params, &result), 1);
  EXPECT_EQ(result.flags, kSignedButUntrusted) << "no pinned root";
  EXPECT_EQ(m_verifier->VerifySignatureByFilename(m_dir.Wide("missing").c_str(), params, &result),
            static_cast<oru::result_t>(0x80010102));
  EXPECT_EQ(m_verifier->VerifySignatureByFilename(nullptr, params, &result), oru::eInvalidArgument);
}

TEST_F(SignatureVerifierTest, NoRootsNothingVerifies) {
  auto verifier = SignatureVerifier::Create({});
  oru::test::WriteFileBytes(m_dir.File("f"), {1});
  m_signing.SignAsMaker(m_dir.File("f"));
  auto file = Open("f");
  SignatureInfo signer;
  EXPECT_EQ(verifier->VerifyFile(file.get(), &signer, nullptr), kCertUntrustedRoot);
  EXPECT_EQ(verifier->VerifyFile(nullptr, &signer, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(verifier->VerifyFile(file.get(), nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_THROW(SignatureVerifier::Create({{1, 2, 3}}), std::invalid_argument);
}

}  // namespace
}  // namespace oru_host
