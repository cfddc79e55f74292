// The host's signature verifier: who signed a file, read from a file object.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// Who signed a file, as the verifier reports it: distinguished names as text,
// most specific attribute first, values escaped as RFC 2253 does
// ("CN=Code Signing, O=MorvaneLab, C=DE").
struct SignatureInfo {
  oru::string16_t subject;
  oru::string16_t issuer;
};

// How a file named by its path is checked: the verifier's option flags and
// further names it may consult.
struct FileVerifyOptions {
  uint32_t flags = 0;
  oru::vector_t<oru::string16_t> names;
};

// The verdict on a file named by its path, with its signer when it verified.
struct FileVerifyResult {
  oru::result_t result = 0;
  SignatureInfo signer;
};

// The host's signature verifier.
struct ISignatureVerifier : oru::IObject {
  static constexpr oru::iid_t iid = 0x850EBB8E;

  // The file at `path`, opened for reading by the verifier itself; the
  // verdict in `result` and as the answer.
  virtual oru::result_t VerifyFileByPath(const char16_t* path, const FileVerifyOptions* options,
                                         FileVerifyResult* result) = 0;  // slot 3
  // 0 when the file's signature verifies up to one of the verifier's own
  // roots for code signing; `signer` then names the signing certificate and
  // `countersigner` a time-stamping one (left empty when there is none). A
  // failure code otherwise, also set as the thread's last Win32 error.
  virtual oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) = 0;  // slot 4

 protected:
  ~ISignatureVerifier() = default;
};
