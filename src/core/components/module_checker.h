// The module checker (class id 0x2A3EBE7B): a component that tells whether a
// file on disk carries a valid signature of the product's maker. The
// product-update downloader checks downloaded files with it; the loader of
// the test-certificate module checks that module before loading it.
//
// Threading: stateless between calls; each check steps only its own thread
// back to the process identity.
#pragma once

#include "platform_utils/signature_check.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

struct IModuleChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0x180788F2;

  // 0 when the file at `path` is signed by the maker, else 0x8000005A.
  virtual oru::result_t CheckModuleSign(const oru::string16_t& path) = 0;  // slot 3

 protected:
  ~IModuleChecker() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kModuleCheckerClassId = 0x2A3EBE7B;
inline constexpr oru::result_t kInvalidSignature = static_cast<oru::result_t>(0x8000005A);
inline constexpr const char* kModuleCheckerSource = "tolvan/zad_platform/src/bl_lib/service/module_checker";

class ModuleChecker final : public oru::LocatorObjectImpl<IModuleChecker> {
 public:
  // Takes the locator's services and its signature verifier (0x850EBB8E); a
  // missing verifier throws oru::CheckResultFailedException (line 19).
  explicit ModuleChecker(oru::IServiceLocator* locator);

  oru::result_t CheckModuleSign(const oru::string16_t& path) override;

 private:
  oru::objptr_t<ISignatureVerifier> m_verifier;
};

}  // namespace bl_lib
