#include "oru_host/security/file_signature_verifier.h"

#include "runtime/result.h"

namespace oru_host {

class InstallerLockHold final : public oru::UncountedObjectImpl<updates::IInstallerLockHold> {
 public:
  explicit InstallerLockHold(InstallerLock* lock) : m_lock(lock) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Unlock() override {
    std::lock_guard guard(m_lock->m_mutex);
    if (!m_holding) return oru::eUnexpected;
    m_holding = false;
    m_lock->m_held = false;
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {
    Unlock();
    delete this;
  }

 private:
  InstallerLock* const m_lock;
  bool m_holding = true;
};

oru::result_t FileSignatureVerifier::VerifySignatureByFilename(const char16_t* path,
                                                               const updates::SignatureVerificationParams& params,
                                                               updates::SignatureVerificationResult* result) {
  oru::objptr_t<SignatureVerifier> verifier;
  {
    std::lock_guard lock(m_mutex);
    verifier = m_verifier;
  }
  return verifier->VerifySignatureByFilename(path, params, result);
}

void FileSignatureVerifier::SetTrustedRoots(const std::vector<std::vector<uint8_t>>& roots) {
  oru::objptr_t<SignatureVerifier> made = SignatureVerifier::Create(roots);
  std::lock_guard lock(m_mutex);
  m_verifier = made;
}

oru::result_t InstallerLock::Acquire(updates::IInstallerLockHold** hold) {
  if (hold == nullptr) return oru::eInvalidArgument;
  *hold = nullptr;
  std::lock_guard lock(m_mutex);
  if (m_patch_management || m_held) return updates::kInstallerLockedByPatchManagement;
  m_held = true;
  *hold = new InstallerLockHold(this);
  return oru::sOk;
}

void InstallerLock::SetHeldByPatchManagement(bool held) {
  std::lock_guard lock(m_mutex);
  m_patch_management = held;
}

bool InstallerLock::IsHeld() {
  std::lock_guard lock(m_mutex);
  return m_held || m_patch_management;
}

}  // namespace oru_host
