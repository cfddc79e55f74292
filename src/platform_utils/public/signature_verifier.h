// The host's signature verifier: who signed a file, read from a file object.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include <cstdint>
#include <vector>


// Who signed a file, as the verifier reports it: distinguished names as text,
// most specific attribute first, values escaped as RFC 2253 does
// ("CN=Code Signing, O=MorvaneLab, C=DE").
struct SignatureInfo {
  oru::string16_t subject;
  oru::string16_t issuer;
};

// How a file named by its path is checked: the caller's flags and options
// and further names the verifier may consult.
struct SignatureVerificationParams {
  uint32_t flags = 0;
  uint32_t options = 0;
  std::vector<oru::string16_t> names;
};

// Why a file is not trusted.
inline constexpr uint32_t kSignedButUntrusted = 0x40;
inline constexpr uint32_t kNoTrustedCertificate = 0x100;

struct SignatureVerificationResult {
  uint32_t flags = 0;
  oru::string16_t text;
};

// The host's signature verifier.
struct ISignatureVerifier : oru::IObject {
  static constexpr oru::iid_t iid = 0x850EBB8E;

  // The file at `path`, opened for reading by the verifier itself: 0
  // trusted; 1 not trusted (`result` says why); negative when the file
  // cannot be read.
  virtual oru::result_t VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams& params,
                                                  SignatureVerificationResult* result) = 0;  // slot 3
  // 0 when the file's signature verifies up to one of the verifier's own
  // roots for code signing; `signer` then names the signing certificate and
  // `countersigner` a time-stamping one (left empty when there is none). A
  // failure code otherwise, also set as the thread's last Win32 error.
  virtual oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) = 0;  // slot 4

 protected:
  ~ISignatureVerifier() = default;
};
