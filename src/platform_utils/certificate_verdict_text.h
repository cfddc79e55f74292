// The trace names of certificate verdicts and their reasons.
//
// Threading: pure.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace file_utils {

// The two codes of a certificate verdict that its text shows.
struct CertificateVerdictCodes {
  uint32_t verdict;  // 0 trusted, 1 untrusted, other undefined
  uint32_t reason;
};

// The reason's name into `text`: 0, or 0x8000004C (and no text) for a
// reason without one.
oru::result_t CertificateVerdictReasonName(uint32_t reason, oru::string16_t& text);

// "Trusted", "Untrusted" or "Undefined", then " (", the reason's name or
// "Unknown code: " and its number, and ")".
oru::string16_t CertificateVerdictText(const CertificateVerdictCodes& verdict);

}  // namespace file_utils
