#include "platform_utils/signature_helper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>

#include "runtime/exception.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"

namespace signature_helper {
namespace {

constexpr const char* kSidText = "S-1-5-21-100-200-300";

std::string Str(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

// OpenSSL's HMAC-MD5 of `text` keyed with the SID text, bytes in order.
std::string Expected(const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), kSidText, static_cast<int>(std::strlen(kSidText)),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  std::string out;
  char digits[3];
  for (unsigned int i = 0; i < length; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(digits, sizeof digits, "%02X", mac[i]);
    out += digits;
  }
  return out;
}

std::string ErrorOf(const std::string& text) {
  try {
    GetMachineSignature(text);
  } catch (const oru::RuntimeError& e) {
    std::string message;
    for (char16_t c : e.message()) message.push_back(static_cast<char>(c));
    return message;
  }
  return "(no error)";
}

class SignatureHelperTest : public ::testing::Test {
 protected:
  SignatureHelperTest() { win32::SetAccountDomainSid(win32::MakeSid(5, {21, 100, 200, 300})); }
  ~SignatureHelperTest() override {
    win32::ResetIdentityModel();
    win32::ClearCallFailures();
  }
};

TEST_F(SignatureHelperTest, AStableHmacOfTheTextKeyedWithTheDomainSid) {
  const std::string first = Str(GetMachineSignature("vpn statistics"));
  EXPECT_EQ(first, Str(GetMachineSignature("vpn statistics")));
  EXPECT_EQ(first, Expected("vpn statistics"));
  ASSERT_EQ(first.size(), 36u);
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(first[dash], '-');
  EXPECT_EQ(first.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(first, Str(GetMachineSignature("uninstall")));
  EXPECT_EQ(Str(GetMachineSignature("")), Expected(""));
  const std::vector<uint8_t> key = GetAccountDomainSidText();
  EXPECT_EQ(std::string(key.begin(), key.end()), kSidText);
}

TEST_F(SignatureHelperTest, EachFailingStepHasItsText) {
  struct Case {
    const char* call;
    uint32_t error;
    std::string message;
  };
  const Case cases[] = {
      {"LsaOpenPolicy", 0xC0000022, "signature_helper Failed to get system object (error 5)"},
      {"LsaQueryInformationPolicy", 0xC0000022, "signature_helper Failed to get signature secret (error 5)"},
      // No SID text: the import of a key of length 0 is refused.
      {"ConvertSidToStringSidA", 1337, "signature_helper Failed to create key (error 80090003)"},
      {"CryptGetDefaultProviderW", 0x80090017, "signature_helper Failed to get crypt context (error 80090017)"},
      {"CryptAcquireContextW", 0x80090016, "signature_helper Failed to get crypt context (error 80090016)"},
      {"CryptHashData", 0x80090002, "signature_helper Failed to get signature (error 80090002)"},
  };
  for (const Case& c : cases) {
    win32::ScopedCallFailure failure(c.call, c.error);
    EXPECT_EQ(ErrorOf("text"), c.message) << c.call;
  }
}

}  // namespace
}  // namespace signature_helper
