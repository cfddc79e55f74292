#include "core/components/module_checker.h"

#include "platform_utils/user_token.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "win32/system/last_error.h"

namespace bl_lib {
namespace {

oru::objptr_t<ISignatureVerifier> GetVerifier(oru::IServiceLocator* locator) {
  oru::objptr_t<ISignatureVerifier> verifier;
  const oru::result_t rc = locator->GetInterface(ISignatureVerifier::iid, 0, verifier.put_void());
  if (rc < 0) throw oru::CheckResultFailedException(kModuleCheckerSource, 19, rc);
  return verifier;
}

}  // namespace

ModuleChecker::ModuleChecker(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_verifier(GetVerifier(locator)) {}

oru::result_t ModuleChecker::CheckModuleSign(const oru::string16_t& path) {
  try {
    // An impersonating caller must not change the verdict.
    ::win32::ScopedRevertToSelf as_self;
    if (platform_utils::VerifyFileSignature(path.data(), path.size(), m_verifier.get())) {
      ORU_TRACE(tracer(), 700, << "module sign is Ok.");
      return oru::sOk;
    }
    const uint32_t error = ::win32::GetLastError();
    ORU_TRACE(tracer(), 300, << "Win Error code: " << error);
    return kInvalidSignature;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

}  // namespace bl_lib
