// Certificates that come from files: reading the "CERT" resources of a loaded
// module, and the optional test-certificate module test_cert_holder.so beside
// the program's executable, which supplies the roots for automatic tests and
// is loaded only after its signature was checked, from the very file that
// was checked.
//
// Threading: the functions keep no state and may run on any thread. They
// trace through the module tracer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/components/module_checker.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace platform_utils {

inline constexpr const char* kFileResourcesSource = "file_resources_helpers";
inline constexpr const char* kTestCertificateSource = "test_certificate_helper";
inline constexpr const char* kCertificateResourceType = "CERT";
inline constexpr const char16_t* kTestCertModuleBaseName = u"test_cert_holder";
inline constexpr const char16_t* kTestCertModuleExtension = u".so";

// The three DER certificates of the test-certificate module.
struct TestCertHolder {
  std::vector<uint8_t> autotest_root;      // "ROOTCA_AUTOTEST"
  std::vector<uint8_t> tls_autotest_root;  // "ROOTCA_TLS_AUTOTEST"
  std::vector<uint8_t> ca_root;            // "MV_CA_ROOT"
};
using TestCertHolderPtr = std::unique_ptr<TestCertHolder>;

// A loaded module, freed when replaced or destroyed (a failing free is
// ignored).
class ModuleHolder {
 public:
  ModuleHolder() noexcept = default;
  ~ModuleHolder() { Reset(); }
  ModuleHolder(const ModuleHolder&) = delete;
  ModuleHolder& operator=(const ModuleHolder&) = delete;

  void Reset(::win32::HMODULE module = nullptr) noexcept;
  ::win32::HMODULE get() const noexcept { return m_module; }

 private:
  ::win32::HMODULE m_module = nullptr;
};

// A copy of the "CERT" resource `name` of `module`. Throws
// oru::CheckFailedException (file_resources_helpers) on every failure.
std::vector<uint8_t> LoadCertificateResource(::win32::HMODULE module, const char* name);

// The executable's folder joined with "test_cert_holder.so"; throws
// oru::CheckResultFailedException (line 37) when the folder is unknown.
oru::string16_t GetTestCertModulePath();

// The module checker's verdict on `path`, a failure traced.
oru::result_t CheckModuleSign(IModuleChecker* module_checker, const oru::string16_t& path);

namespace detail {
// Loads the test-certificate module into `module` once its signature was
// checked: 0; 0x8000004C when there is no such file; the checker's code; the
// load's mapped Win32 error.
oru::result_t LoadTestCertModule(IModuleChecker* module_checker, ModuleHolder& module);
}  // namespace detail

namespace test_cert_holder {
// The module's three certificates into `owner`: 0, else the failure's code
// with `owner` as it was (0x80000072 for a missing resource). Never throws.
oru::result_t LoadTestCertificates(IModuleChecker* module_checker, TestCertHolderPtr& owner) noexcept;
}  // namespace test_cert_holder

// True when the TLS root for automatic tests is valid now and will have
// expired 30 days from now; false on any failure.
bool IsTestTlsRootCertificateExpiring(IModuleChecker* module_checker) noexcept;

// True when the test certificates load and all three decode and are valid
// now; failures traced at 300.
bool LoadAutotestCertificates(IModuleChecker* module_checker) noexcept;

}  // namespace platform_utils
