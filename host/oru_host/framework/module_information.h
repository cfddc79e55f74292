// The host's module information (IModuleInfoProvider 0x3BF386B0) over its
// signature verifier: a file verified by the verifier is signed (0x4) and
// chained to one of the pinned roots (0x8), with the signer's subject; one
// whose CMS matches its bytes but chains nowhere pinned, or out of its
// validity, is only signed (0x4), without a subject; any other file has no
// bits. Also the guard (0xA4543023) a caller holds while it checks a
// signature: its holders are counted.
//
// Host objects, not part of the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "oru_host/framework/service_locator.h"
#include "platform_utils/public/signature_verifier.h"
#include "product_update/public/module_information.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class ModuleInfoProvider final : public oru::UncountedObjectImpl<bl::product_update::IModuleInfoProvider> {
 public:
  static oru::objptr_t<ModuleInfoProvider> Create(ISignatureVerifier* verifier);

  // A file that does not open gives its Win32 error as a result; a null
  // argument 0x80000046.
  oru::result_t GetModuleInfoByPath(const char16_t* path, bl::product_update::IModuleInfo** info) override;

 private:
  explicit ModuleInfoProvider(ISignatureVerifier* verifier) : m_verifier(oru::objptr_t<ISignatureVerifier>::share(verifier)) {}
  ~ModuleInfoProvider() override = default;

  const oru::objptr_t<ISignatureVerifier> m_verifier;
};

class SignatureCheckGuard final : public oru::UncountedObjectImpl<bl::product_update::ISignatureCheckGuard> {
 public:
  static oru::objptr_t<SignatureCheckGuard> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // A new guard object, held until its last Release; `reserved` must be 0.
  oru::result_t AcquireGuard(uint32_t reserved, oru::IObject** guard) override;

  uint32_t Held() const noexcept { return m_held.load(); }

 private:
  SignatureCheckGuard() = default;
  ~SignatureCheckGuard() override = default;

  std::atomic<uint32_t> m_held{0};
};

// Registers both over the locator's signature verifier (0x850EBB8E), which
// must be registered first (else its lookup failure).
oru::result_t RegisterModuleInformation(ServiceLocator& locator);

}  // namespace oru_host
