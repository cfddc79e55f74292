#include "core/components/test_environment_checker.h"

#include "core/components/test_certificates.h"
#include "core/lifecycle/product_info.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {
namespace {

oru::objptr_t<IModuleChecker> GetModuleChecker(oru::IServiceLocator* locator) {
  oru::objptr_t<IModuleChecker> checker;
  const oru::result_t rc = locator->GetInterface(IModuleChecker::iid, 0, checker.put_void());
  if (rc < 0) throw oru::CheckResultFailedException(kTestEnvironmentCheckerSource, 44, rc);
  return checker;
}

bool IsMarkerSet(const char16_t* name) {
  return !platform::ProductInfo::GetInstance().ExpandPath(oru::string16_t(name)).empty();
}

}  // namespace

bool IsAutotestEnvironment() { return IsMarkerSet(kAutotestEnvironmentMarker) || IsMarkerSet(kAutotestFacadeMarker); }

TestEnvironmentChecker::TestEnvironmentChecker(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_module_checker(GetModuleChecker(locator)) {}

oru::result_t TestEnvironmentChecker::IsCertHolderValid() {
  return oru::CallAtBoundary(tracer(), "TestEnvChecker::IsCertHolderValid: ", [&]() -> oru::result_t {
    std::lock_guard lock(m_lock);
    if (!m_verdict_known) {
      bool verdict = false;
      if (!IsAutotestEnvironment()) {
        ORU_TRACE(tracer(), 300, << "The current environment is not auto test.");
      } else {
        verdict = platform_utils::LoadAutotestCertificates(m_module_checker.get());
      }
      m_cert_holder_valid = verdict;
      m_verdict_known = true;
      ORU_TRACE(tracer(), 700, << "isCertHolderValid set to " << (verdict ? 1 : 0));
    }
    return m_cert_holder_valid ? oru::sOk : oru::eUnspecified;
  });
}

}  // namespace bl_lib
