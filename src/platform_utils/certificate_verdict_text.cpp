/*
 * Turns the numeric codes of a certificate verdict into readable text, looking the reason up in a
 * fixed table and falling back to its number when the table has no entry.
 */
#include "platform_utils/certificate_verdict_text.h"

#include <string>

namespace file_utils {
namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

struct ReasonName {
  uint32_t reason;
  const char16_t* name;
};

// The codes have gaps (7 is followed by 255), so the table is searched by value and must not be
// indexed by reason.
constexpr ReasonName kReasonNames[] = {
    {0, u"Unspecified"},      {1, u"CertificateRevoked"}, {2, u"FakeCertificate"},
    {3, u"InvalidChain"},     {4, u"DomainNotMatch"},     {5, u"InvalidPurpose"},
    {6, u"InvalidTime"},      {7, u"InvalidStructure"},   {255, u"ServiceUnavailable"},
    {257, u"CannotRetrieveCertificateData"},
};

}  // namespace

oru::result_t CertificateVerdictReasonName(uint32_t reason, oru::string16_t& text) {
  for (const ReasonName& entry : kReasonNames) {
    if (entry.reason != reason) continue;
    text = oru::string16_t(entry.name);
    return 0;
  }
  return kNotFound;
}

// Verdict 1 with reason 6 gives "Untrusted (InvalidTime)"; verdict 5 with reason 9 gives
// "Undefined (Unknown code: 9)".
oru::string16_t CertificateVerdictText(const CertificateVerdictCodes& verdict) {
  oru::string16_t text(verdict.verdict == 0 ? u"Trusted" : verdict.verdict == 1 ? u"Untrusted" : u"Undefined");
  text.append(u" (");
  oru::string16_t reason;
  if (CertificateVerdictReasonName(verdict.reason, reason) == 0) {
    text.append(reason);
  } else {
    text.append(u"Unknown code: ");
    const std::string digits = std::to_string(verdict.reason);
    for (char c : digits) text.push_back(static_cast<char16_t>(c));
  }
  text.push_back(u')');
  return text;
}

}  // namespace file_utils
