// The host's file-signature verifier (0x64E12646) over the signature
// verifier's CMS check ("<file>.p7s" or an appended signature, pinned
// roots), and the host's installer lock (0x48A7CAED), which the host's patch
// management may hold. Host objects, not counted in the module object count.
//
// Threading: both are thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "oru_host/security/signature_verifier.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/patch_watcher.h"

namespace oru_host {

class FileSignatureVerifier final : public oru::UncountedObjectImpl<updates::IFileSignatureVerifier> {
 public:
  // 0 trusted; 1 with 0x40 (a signature whose signer does not chain to a
  // pinned root) or 0x100 (no valid signature) and a text; the mapped error
  // when the file cannot be opened or read.
  oru::result_t VerifySignatureByFilename(const char16_t* path, const updates::SignatureVerificationParams& params,
                                          updates::SignatureVerificationResult* result) override;

  // DER certificates; without any nothing is trusted.
  void SetTrustedRoots(const std::vector<std::vector<uint8_t>>& roots);

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  oru::objptr_t<SignatureVerifier> m_verifier = SignatureVerifier::Create({});
};

class InstallerLock final : public oru::UncountedObjectImpl<updates::IInstallerLock> {
 public:
  // 0x80000221 while the patch management holds the installer or another
  // holder has it.
  oru::result_t Acquire(updates::IInstallerLockHold** hold) override;

  void SetHeldByPatchManagement(bool held);
  bool IsHeld();

 protected:
  void DeleteThis() override {}

 private:
  friend class InstallerLockHold;
  std::mutex m_mutex;
  bool m_patch_management = false;
  bool m_held = false;
};

}  // namespace oru_host
