// Whether the product runs on the maker's automatic-test machines: the
// marker values in the product's environment key, and the component (class
// id 0xF23D002D) that answers whether the certificate holder for automatic
// tests is present and valid.
//
// Threading: IsAutotestEnvironment keeps no state. The component computes its
// verdict once, under its lock, so concurrent first calls compute it once.
#pragma once

#include <mutex>

#include "core/components/module_checker.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

struct ITestEnvChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0xFC562790;

  // 0 when the certificate holder for automatic tests is valid, else
  // 0x8000004B.
  virtual oru::result_t IsCertHolderValid() = 0;  // slot 3

 protected:
  ~ITestEnvChecker() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kTestEnvironmentCheckerClassId = 0xF23D002D;
inline constexpr const char* kTestEnvironmentCheckerSource = "tolvan/zad_platform/src/bl_lib/service/testevn_checker";
// The markers, values of the product's environment key.
inline constexpr const char16_t* kAutotestEnvironmentMarker = u"AutotestEnvironment";
inline constexpr const char16_t* kAutotestFacadeMarker = u"AutotestFacadeAssembly";

// True when either marker is a non-empty text; read at every call.
bool IsAutotestEnvironment();

class TestEnvironmentChecker final : public oru::LocatorObjectImpl<ITestEnvChecker> {
 public:
  // Takes the locator's services and its module checker (0x180788F2); a
  // missing one throws oru::CheckResultFailedException (line 44).
  explicit TestEnvironmentChecker(oru::IServiceLocator* locator);

  oru::result_t IsCertHolderValid() override;

 private:
  std::mutex m_lock;
  bool m_cert_holder_valid = false;
  bool m_verdict_known = false;
  oru::objptr_t<IModuleChecker> m_module_checker;
};

}  // namespace bl_lib
