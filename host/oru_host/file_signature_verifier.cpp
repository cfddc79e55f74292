#include "oru_host/file_signature_verifier.h"

#include "oru_host/file_factory.h"
#include "runtime/win32_result.h"
#include "win32/files.h"
#include "win32/last_error.h"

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
                                                               const updates::SignatureVerificationParams&,
                                                               updates::SignatureVerificationResult* result) {
  if (path == nullptr || result == nullptr) return oru::eInvalidArgument;
  const win32::HANDLE handle = win32::CreateFileW(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                  win32::OPEN_EXISTING, 0, nullptr);
  if (handle == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromWin32Error(win32::GetLastError());
  const oru::objptr_t<oru::IIO> file = MakeHandleFile(handle, false);
  oru::objptr_t<SignatureVerifier> verifier;
  {
    std::lock_guard lock(m_mutex);
    verifier = m_verifier;
  }
  SignatureInfo signer;
  const oru::result_t rc = verifier->VerifyFile(file.get(), &signer, nullptr);
  result->flags = 0;
  result->text.clear();
  switch (rc) {
    case 0:
      return 0;
    case kCertUntrustedRoot:
    case kCertChaining:
      result->flags = updates::kSignedButUntrusted;
      result->text = u"the signer does not chain to a pinned root";
      return 1;
    case kTrustNoSignature:
      result->flags = updates::kNoTrustedCertificate;
      result->text = u"no signature";
      return 1;
    case kTrustBadDigest:
    case kCertExpired:
    case kCertWrongUsage:
      result->flags = updates::kNoTrustedCertificate;
      result->text = u"the signature is not valid";
      return 1;
    default:
      return oru::Failed(rc) ? rc : oru::eUnexpected;
  }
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
