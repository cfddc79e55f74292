#include "oru_host/framework/module_information.h"

#include "oru_host/framework/file_factory.h"
#include "oru_host/security/signature_verifier.h"
#include <utility>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace oru_host {
namespace {

using bl::product_update::IModuleInfo;
using bl::product_update::ModuleSignature;

class ModuleInfo final : public oru::UncountedObjectImpl<IModuleInfo> {
 public:
  explicit ModuleInfo(ModuleSignature signature) : m_signature(std::move(signature)) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetSignature(ModuleSignature* signature) override {
    if (signature == nullptr) return oru::eInvalidArgument;
    *signature = m_signature;
    return oru::sOk;
  }

 private:
  ~ModuleInfo() override = default;

  const ModuleSignature m_signature;
};

class HeldGuard final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  explicit HeldGuard(std::atomic<uint32_t>& held) : m_held(held) { ++m_held; }

 private:
  ~HeldGuard() override { --m_held; }

  std::atomic<uint32_t>& m_held;
};

}  // namespace

oru::objptr_t<ModuleInfoProvider> ModuleInfoProvider::Create(ISignatureVerifier* verifier) {
  return oru::objptr_t<ModuleInfoProvider>(new ModuleInfoProvider(verifier));
}

oru::result_t ModuleInfoProvider::GetModuleInfoByPath(const char16_t* path, IModuleInfo** info) {
  if (path == nullptr || info == nullptr || !m_verifier) return oru::eInvalidArgument;
  *info = nullptr;
  const win32::HANDLE handle = win32::CreateFileW(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                  win32::OPEN_EXISTING, 0, nullptr);
  if (handle == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
  const oru::objptr_t<oru::IIO> file = MakeHandleFile(handle, false);
  SignatureInfo signer;
  const oru::result_t rc = m_verifier->VerifyFile(file.get(), &signer, nullptr);
  ModuleSignature signature;
  if (rc == 0) {
    signature.flags = ModuleSignature::kSigned | ModuleSignature::kTrustedRoot;
    signature.signer = signer.subject;
  } else if (rc == kCertUntrustedRoot || rc == kCertChaining || rc == kCertExpired) {
    signature.flags = ModuleSignature::kSigned;
  }
  *info = new ModuleInfo(std::move(signature));  // born with the caller's reference
  return oru::sOk;
}

oru::objptr_t<SignatureCheckGuard> SignatureCheckGuard::Create() {
  return oru::objptr_t<SignatureCheckGuard>(new SignatureCheckGuard());
}

oru::result_t SignatureCheckGuard::AcquireGuard(uint32_t reserved, oru::IObject** guard) {
  if (guard == nullptr || reserved != 0) return oru::eInvalidArgument;
  *guard = new HeldGuard(m_held);  // born with the caller's reference
  return oru::sOk;
}

oru::result_t RegisterModuleInformation(ServiceLocator& locator) {
  oru::objptr_t<ISignatureVerifier> verifier;
  oru::result_t rc = locator.GetInterface(ISignatureVerifier::iid, 0, verifier.put_void());
  if (oru::Failed(rc)) return rc;
  const auto provider = ModuleInfoProvider::Create(verifier.get());
  rc = locator.Register(bl::product_update::IModuleInfoProvider::iid,
                        static_cast<bl::product_update::IModuleInfoProvider*>(provider.get()));
  if (oru::Failed(rc)) return rc;
  const auto guard = SignatureCheckGuard::Create();
  rc = locator.Register(bl::product_update::ISignatureCheckGuard::iid,
                        static_cast<bl::product_update::ISignatureCheckGuard*>(guard.get()));
  return oru::Failed(rc) ? rc : oru::sOk;
}

}  // namespace oru_host
