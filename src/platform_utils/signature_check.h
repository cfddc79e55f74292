// Whether a file is signed by the product's maker: the framework's file
// object, the host's signature verifier that reads the signer from a file
// object, and the check of the signer's name against the maker's names.
//
// Threading: the functions keep no state and may run on any thread; a file
// object belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform_utils/public/signature_verifier.h"
#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"

// The maker's names that a signer must carry as its organisation. Build
// settings may replace them.
#ifndef ZTR_MAKER_COMPANY_NAME
#define ZTR_MAKER_COMPANY_NAME u"MorvaneLab"
#endif
#ifndef ZTR_MAKER_LEGAL_NAME
#define ZTR_MAKER_LEGAL_NAME u"MorvaneLab GmbH"
#endif

namespace platform_utils {

inline constexpr const char16_t* kMakerCompanyName = ZTR_MAKER_COMPANY_NAME;
inline constexpr const char16_t* kMakerLegalName = ZTR_MAKER_LEGAL_NAME;

// Opens an existing file for reading, shared for reading, as a counted file
// object that also answers INativeFile: 0 with *file holding one reference,
// else the converted Win32 error and *file untouched.
oru::result_t OpenReadOnlyFile(const char16_t* path, oru::IIO** file) noexcept;

// True when the subject, parsed as the verifier writes it, has an
// organisation attribute (O) exactly equal to the company name or to the
// legal name. Case-sensitive; a subject that does not parse is refused.
bool IsMakerSignatureSubject(std::u16string_view subject) noexcept;

// Whether the file at [path, path + length) is signed, verified by
// `verifier` and signed by the maker. Traces through the module tracer;
// never throws.
bool VerifyFileSignature(const char16_t* path, uint32_t length, ISignatureVerifier* verifier) noexcept;

}  // namespace platform_utils
