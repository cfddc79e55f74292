// The host's signature verifier (ISignatureVerifier 0x850EBB8E): a file's
// signature is the detached CMS (DER) in "<file>.p7s" beside it, found by
// the open file's own path, or one appended to the file behind a trailer. It must verify over the file's bytes, read
// through the file object, and its one signer must chain to one of the
// verifier's own roots, pinned at creation (no system store is consulted),
// valid at the layer clock's time, for code signing.
//
// A host object, not counted in the module object count; deleted at its
// last Release. Thread-safe: nothing changes after creation.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_utils/public/signature_verifier.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// Answers of VerifyFile, also set as the thread's last Win32 error.
inline constexpr oru::result_t kTrustNoSignature = static_cast<oru::result_t>(0x800B0100);
inline constexpr oru::result_t kTrustBadDigest = static_cast<oru::result_t>(0x80096010);
inline constexpr oru::result_t kCertExpired = static_cast<oru::result_t>(0x800B0101);
inline constexpr oru::result_t kCertUntrustedRoot = static_cast<oru::result_t>(0x800B0109);
inline constexpr oru::result_t kCertChaining = static_cast<oru::result_t>(0x800B010A);
inline constexpr oru::result_t kCertWrongUsage = static_cast<oru::result_t>(0x800B0110);

// The largest signature file read.
inline constexpr uint32_t kMaxSignatureFileSize = 1u << 20;

// Without "<file>.p7s" the signature may be appended to the file: the CMS,
// its length (four bytes, little endian), then these eight bytes. The
// signed part is what comes before the CMS.
inline constexpr uint8_t kAppendedSignatureMagic[8] = {'Z', 'T', 'R', 'S', 'I', 'G', '0', '1'};
inline constexpr uint32_t kAppendedSignatureTrailerSize = 12;

class SignatureVerifier final : public oru::UncountedObjectImpl<ISignatureVerifier> {
 public:
  // `trusted_roots`: DER certificates. One that does not decode throws
  // std::invalid_argument. Without roots nothing verifies.
  static oru::objptr_t<SignatureVerifier> Create(const std::vector<std::vector<uint8_t>>& trusted_roots);

  // VerifyFile over the file at `path`, opened for reading: 1 with
  // kSignedButUntrusted for a signer that does not chain to a pinned root,
  // with kNoTrustedCertificate for no or no valid signature; a file that
  // cannot be opened or read gives its code. The params narrow nothing here.
  oru::result_t VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams& params,
                                          SignatureVerificationResult* result) override;
  // 0 with the signer's subject and issuer; a file object that cannot name
  // its file, or a file without "<file>.p7s", gives 0x800B0100; a signature
  // that does not match the bytes 0x80096010; a signer without code-signing
  // usage 0x800B0110; out of its validity 0x800B0101; not chaining to a
  // pinned root 0x800B0109 (0x800B010A for other chain faults); a read
  // failure of the file object its code; null arguments 0x80000046.
  oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) override;

 private:
  explicit SignatureVerifier(std::vector<std::vector<uint8_t>> roots) : m_roots(std::move(roots)) {}
  ~SignatureVerifier() override = default;

  oru::result_t Verify(oru::IIO* file, SignatureInfo* signer);

  const std::vector<std::vector<uint8_t>> m_roots;
};

}  // namespace oru_host
