/*
 * Turns certificate verdicts and reason codes into text. CertificateVerdictText joins a verdict
 * name with a reason in brackets, and CertificateVerdictReasonName gives the reason alone or an
 * error code for a number it has no name for.
 */
#include "platform_utils/certificate_verdict_text.h"

#include <gtest/gtest.h>

#include <string>

namespace file_utils {
namespace {

std::u16string Text(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

TEST(CertificateVerdictTextTest, VerdictsWithTheirReasons) {
  // Verdicts 2 and 7 both read as Undefined. A reason without a name keeps its number, so {7, 300}
  // gives "Undefined (Unknown code: 300)" and no error.
  const struct {
    uint32_t verdict;
    uint32_t reason;
    std::u16string text;
  } cases[] = {
      {1, 2, u"Untrusted (FakeCertificate)"},
      {7, 300, u"Undefined (Unknown code: 300)"},
      {0, 257, u"Trusted (CannotRetrieveCertificateData)"},
      {0, 0, u"Trusted (Unspecified)"},
      {1, 255, u"Untrusted (ServiceUnavailable)"},
      {2, 256, u"Undefined (Unknown code: 256)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(CertificateVerdictText({c.verdict, c.reason})), c.text) << c.verdict << " " << c.reason;
  }
}

TEST(CertificateVerdictTextTest, ReasonNames) {
  const struct {
    uint32_t reason;
    const char16_t* name;
  } names[] = {{0, u"Unspecified"},   {1, u"CertificateRevoked"}, {2, u"FakeCertificate"}, {3, u"InvalidChain"},
               {4, u"DomainNotMatch"}, {5, u"InvalidPurpose"},    {6, u"InvalidTime"},     {7, u"InvalidStructure"},
               {255, u"ServiceUnavailable"}, {257, u"CannotRetrieveCertificateData"}};
  for (const auto& n : names) {
    oru::string16_t text;
    EXPECT_EQ(CertificateVerdictReasonName(n.reason, text), 0);
    EXPECT_EQ(Text(text), n.name);
  }
  // The neighbours of the named codes: 8 and 254 bound the gap after 7, and 256 lies between two
  // named codes.
  for (uint32_t reason : {8u, 254u, 256u, 258u}) {
    // The text is filled beforehand to show that a failed lookup leaves it alone.
    oru::string16_t text(u"kept");
    EXPECT_EQ(CertificateVerdictReasonName(reason, text), static_cast<oru::result_t>(0x8000004C)) << reason;
    EXPECT_EQ(Text(text), u"kept");
  }
}

}  // namespace
}  // namespace file_utils
