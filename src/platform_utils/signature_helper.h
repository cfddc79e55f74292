// A machine identifier: an HMAC-MD5 of the caller's text keyed with the text
// of the computer's account-domain SID, written as a GUID-shaped text. One
// text gives the same identifier on one computer every time; different
// texts give unrelated ones.
//
// Threading: any thread; no state (the SID is read anew at every call).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/basic_string.h"

namespace signature_helper {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the 16 MAC bytes in their order,
// upper case. Throws oru::RuntimeError ("signature_helper Failed to ...
// (error <hex>)") when a step fails.
oru::string8_t GetMachineSignature(std::string_view text);

// The account-domain SID's text as bytes, no terminator; empty when the SID
// cannot be written. Throws as above when the policy cannot be read.
std::vector<uint8_t> GetAccountDomainSidText();

// HMAC-MD5 of `message` keyed with `key`, through the CryptoAPI. Throws as
// above.
std::array<uint8_t, 16> CalculateHmacMd5(const std::vector<uint8_t>& message, const std::vector<uint8_t>& key);

}  // namespace signature_helper
