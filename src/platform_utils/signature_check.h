// Whether a file is signed by the product's maker: the framework's file
// object, the host's signature verifier that reads the signer from a file
// object, and the check of the signer's name against the maker's names.
//
// Threading: the functions keep no state and may run on any thread; a file
// object belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/types.h"

namespace oru {

// The framework's file object: a byte stream with a position. Failures are
// the converted Win32 errors.
struct IIO : IObject {
  static constexpr iid_t iid = 10;

  enum Origin : uint32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

  // *read is 0 at the end.
  virtual result_t Read(void* buffer, uint32_t size, uint32_t* read) = 0;                // slot 3
  virtual result_t Write(const void* buffer, uint32_t size, uint32_t* written) = 0;      // slot 4
  virtual result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) = 0;        // slot 5
  virtual result_t Tell(uint64_t* position) = 0;                                         // slot 6
  virtual result_t GetSize(uint64_t* size) = 0;                                          // slot 7
  virtual result_t SetSize(uint64_t size) = 0;                                           // slot 8

 protected:
  ~IIO() = default;
};

// The open file behind a file object, for those that must name the very file
// (the signature verifier). The project's own interface.
struct INativeFile : IObject {
  static constexpr iid_t iid = 0x6E46494C;

  // The handle stays the object's; valid while the caller holds the object.
  virtual result_t GetNativeHandle(::win32::HANDLE* handle) = 0;  // slot 3

 protected:
  ~INativeFile() = default;
};

}  // namespace oru

// Who signed a file, as the verifier reports it: distinguished names as text,
// most specific attribute first, values escaped as RFC 2253 does
// ("CN=Code Signing, O=MorvaneLab, C=DE").
struct SignatureInfo {
  oru::string16_t subject;
  oru::string16_t issuer;
};

// The host's signature verifier.
struct ISignatureVerifier : oru::IObject {
  static constexpr oru::iid_t iid = 0x850EBB8E;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // 0 when the file's signature verifies up to one of the verifier's own
  // roots for code signing; `signer` then names the signing certificate and
  // `countersigner` a time-stamping one (left empty when there is none). A
  // failure code otherwise, also set as the thread's last Win32 error.
  virtual oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) = 0;  // slot 4

 protected:
  ~ISignatureVerifier() = default;
};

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
