#include "core/components/test_certificates.h"

#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/files/resources.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"
#include "win32/security/certificates.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr const char* kSucceededCondition = "ORU_SUCCEEDED(_result)";
// 30 days in 100-ns units.
constexpr uint64_t kThirtyDays = 25'920'000'000'000ull;

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

[[noreturn]] void ThrowResourceFailure(uint32_t line, const char16_t* message) {
  throw oru::CheckFailedException(kFileResourcesSource, line, oru::string16_t(message));
}

// A file handle closed at the end of the scope.
class FileHandle {
 public:
  explicit FileHandle(::win32::HANDLE handle) noexcept : m_handle(handle) {}
  ~FileHandle() {
    if (m_handle != ::win32::INVALID_HANDLE_VALUE) ::win32::CloseHandle(m_handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ::win32::HANDLE get() const noexcept { return m_handle; }

 private:
  ::win32::HANDLE m_handle;
};

class CertificateContext {
 public:
  explicit CertificateContext(const std::vector<uint8_t>& der) noexcept
      : m_context(::win32::CertCreateCertificateContext(::win32::X509_ASN_ENCODING | ::win32::PKCS_7_ASN_ENCODING,
                                                         der.data(), static_cast<::win32::DWORD>(der.size()))) {}
  ~CertificateContext() { ::win32::CertFreeCertificateContext(m_context); }
  CertificateContext(const CertificateContext&) = delete;
  CertificateContext& operator=(const CertificateContext&) = delete;
  ::win32::PCCERT_CONTEXT get() const noexcept { return m_context; }

 private:
  ::win32::PCCERT_CONTEXT m_context;
};

void TraceDecodeFailure() {
  const uint32_t error = ::win32::GetLastError();
  ORU_TRACE(Tracer(), 300,
            << "Can not decode certs from Module with autotest certificates. GetLastError() = " << error);
}

}  // namespace

void ModuleHolder::Reset(::win32::HMODULE module) noexcept {
  ::win32::HMODULE old = m_module;
  m_module = module;
  if (old != nullptr) ::win32::FreeLibrary(old);
}

std::vector<uint8_t> LoadCertificateResource(::win32::HMODULE module, const char* name) {
  if (module == nullptr) ThrowResourceFailure(30, u"Invalid module handle");
  const ::win32::HRSRC resource = ::win32::FindResourceA(module, name, kCertificateResourceType);
  if (resource == nullptr) ThrowResourceFailure(33, u"Can't find resources");
  const ::win32::DWORD size = ::win32::SizeofResource(module, resource);
  if (size == 0) ThrowResourceFailure(36, u"Can't define resource size");
  const ::win32::HGLOBAL loaded = ::win32::LoadResource(module, resource);
  if (loaded == nullptr) ThrowResourceFailure(39, u"Can't load resource data");
  const auto* data = static_cast<const uint8_t*>(::win32::LockResource(loaded));
  if (data == nullptr) ThrowResourceFailure(42, u"Can't lock resource data");
  return std::vector<uint8_t>(data, data + size);
}

oru::string16_t GetTestCertModulePath() {
  oru::string16_t path;
  const oru::result_t rc = oru::win32::GetExecutableFolder(path);
  if (rc < 0) throw oru::CheckResultFailedException(kTestCertificateSource, 37, rc);
  oru::filesystem::PathAppend(path, kTestCertModuleBaseName);
  path.append(kTestCertModuleExtension);
  return path;
}

oru::result_t CheckModuleSign(IModuleChecker* module_checker, const oru::string16_t& path) {
  const oru::result_t rc = module_checker->CheckModuleSign(path);
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        Tracer(), {kTestCertificateSource, 30, "moduleChecker->CheckModuleSign(modulePath)", kSucceededCondition}, rc);
  }
  return rc;
}

namespace detail {

oru::result_t LoadTestCertModule(IModuleChecker* module_checker, ModuleHolder& module) {
  ORU_TRACE(Tracer(), 700, << "Try load test_cert_holder.dll");
  const oru::string16_t path = GetTestCertModulePath();
  const ::win32::DWORD attributes = ::win32::GetFileAttributesW(path.c_str());
  if (attributes == ::win32::INVALID_FILE_ATTRIBUTES ||
      (attributes & (::win32::FILE_ATTRIBUTE_DIRECTORY | ::win32::FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ORU_TRACE(Tracer(), 700, << "Module " << path << " not found");
    return oru::eNotFound;
  }

  // The check and the load go through one open handle, so the file that is
  // loaded is the file that was checked, even if the name is replaced
  // between the two.
  const oru::detail::CheckLocation open_location{kTestCertificateSource, 57, "tempModule.Open(modulePath)",
                                                 kSucceededCondition};
  FileHandle file(::win32::CreateFileW(path.c_str(), ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ, nullptr,
                                       ::win32::OPEN_EXISTING, ::win32::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == ::win32::INVALID_HANDLE_VALUE) {
    const uint32_t error = ::win32::GetLastError();
    ORU_TRACE(Tracer(), 300, << open_location << "system result code: " << error);
    return oru::windows::ResultFromWin32Error(error);
  }
  const oru::string16_t opened_path(::win32::GetReopenPath(file.get()));
  const oru::result_t rc = CheckModuleSign(module_checker, opened_path);
  if (rc < 0) {
    const oru::detail::CheckLocation check_location{kTestCertificateSource, 52,
                                                    "CheckModuleSign(moduleChecker, modulePath)", kSucceededCondition};
    ORU_TRACE(Tracer(), 300,
              << check_location << "result = " << oru::detail::MakeResultFormatter(rc) << " Check module sign failed.");
    return rc;
  }

  ORU_TRACE(Tracer(), 700, << "Module Signature Ok.");
  const ::win32::HMODULE loaded = ::win32::LoadLibraryFromFileHandle(file.get());
  if (loaded == nullptr) {
    const uint32_t error = ::win32::GetLastError();
    ORU_TRACE(Tracer(), 300, << open_location << "system result code: " << error);
    return oru::windows::ResultFromWin32Error(error);
  }
  module.Reset(loaded);
  ORU_TRACE(Tracer(), 700, << "Load success test_cert_holder.dll");
  return oru::sOk;
}

}  // namespace detail

namespace test_cert_holder {

oru::result_t LoadTestCertificates(IModuleChecker* module_checker, TestCertHolderPtr& owner) noexcept {
  try {
    ModuleHolder module;
    const oru::result_t rc = detail::LoadTestCertModule(module_checker, module);
    if (rc < 0) {
      oru::detail::TraceFailedResult(
          Tracer(), {kTestCertificateSource, 80, "detail::LoadTestCertModule(moduleChecker, module)", kSucceededCondition},
          rc);
      return rc;
    }
    auto holder = std::make_unique<TestCertHolder>();
    holder->autotest_root = LoadCertificateResource(module.get(), "ROOTCA_AUTOTEST");
    holder->tls_autotest_root = LoadCertificateResource(module.get(), "ROOTCA_TLS_AUTOTEST");
    holder->ca_root = LoadCertificateResource(module.get(), "MV_CA_ROOT");
    owner = std::move(holder);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(Tracer(), "LoadTestCertificates: ");
  }
}

}  // namespace test_cert_holder

bool IsTestTlsRootCertificateExpiring(IModuleChecker* module_checker) noexcept {
  try {
    TestCertHolderPtr holder;
    if (test_cert_holder::LoadTestCertificates(module_checker, holder) < 0) return false;
    ORU_TRACE(Tracer(), 700, << "Module with autotest certificates successfully loaded.");
    const CertificateContext tls_root(holder->tls_autotest_root);
    if (tls_root.get() == nullptr) {
      TraceDecodeFailure();
      return false;
    }
    const ::win32::CERT_INFO* info = tls_root.get()->pCertInfo;
    if (::win32::CertVerifyTimeValidity(nullptr, info) != 0) return false;
    ::win32::FILETIME now{};
    ::win32::GetSystemTimeAsFileTime(&now);
    const ::win32::FILETIME later = ::win32::Uint64ToFileTime(::win32::FileTimeToUint64(now) + kThirtyDays);
    return ::win32::CertVerifyTimeValidity(&later, info) == 1;
  } catch (...) {
    return false;
  }
}

bool LoadAutotestCertificates(IModuleChecker* module_checker) noexcept {
  try {
    TestCertHolderPtr holder;
    if (test_cert_holder::LoadTestCertificates(module_checker, holder) < 0) return false;
    for (const std::vector<uint8_t>* der : {&holder->autotest_root, &holder->tls_autotest_root, &holder->ca_root}) {
      const CertificateContext certificate(*der);
      if (certificate.get() == nullptr) {
        TraceDecodeFailure();
        return false;
      }
      if (::win32::CertVerifyTimeValidity(nullptr, certificate.get()->pCertInfo) != 0) {
        ORU_TRACE(Tracer(), 300, << "Certificate from Module with autotest certificates is not valid now.");
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform_utils
