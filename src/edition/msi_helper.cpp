#include "edition/msi_helper.h"

#include <string>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/system_modules.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/wmi.h"

namespace edition {
namespace {

constexpr win32::UINT kNoMoreItems = 259;
constexpr uint32_t kMostCodes = 3;
constexpr uint32_t kRetries = 10;
constexpr uint32_t kRetryPauseMs = 200;
constexpr size_t kCodeBuffer = 39;

std::string Narrow(const oru::string16_t& text) { return std::string(oru::text::Utf16ToMultiByte(text).view()); }

[[noreturn]] void FailedResult(uint32_t line, uint32_t error) {
  throw oru::CheckResultFailedException(kMsiHelperSource, line, oru::windows::ResultFromWin32Error(error));
}

class ComScope {
 public:
  ComScope() {
    const win32::HRESULT rc = win32::CoInitializeEx(nullptr, 0);
    oru::Check(rc >= 0, kMsiHelperSource, 33);
  }
  ~ComScope() { win32::CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

}  // namespace

MsiHelper::~MsiHelper() {
  if (m_module != nullptr) win32::FreeSystemLibrary(m_module);
}

void MsiHelper::Load() {
  std::lock_guard hold(m_lock);
  if (m_module != nullptr) return;
  win32::SetLastError(0);
  const win32::HMODULE module = win32::LoadLibraryA("msi.dll");
  if (module == nullptr) FailedResult(52, win32::GetLastError() != 0 ? win32::GetLastError() : 126);
  auto bind = [&](auto& slot, const char* name, uint32_t line) {
    win32::SetLastError(0);
    const win32::FARPROC address = win32::GetSystemProcAddress(module, name);
    if (address == nullptr && win32::GetLastError() != 0) {
      const uint32_t error = win32::GetLastError();
      win32::FreeSystemLibrary(module);
      FailedResult(line, error);
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  bind(m_enumRelatedProducts, "MsiEnumRelatedProductsW", 62);
  bind(m_configureProductEx, "MsiConfigureProductExW", 63);
  bind(m_enableLog, "MsiEnableLogW", 64);
  bind(m_setInternalUI, "MsiSetInternalUI", 65);
  bind(m_getProductInfo, "MsiGetProductInfoW", 66);
  m_module = module;
}

std::vector<oru::string16_t> MsiHelper::GetProductCodes(const oru::string16_t& upgrade_code) {
  oru::Check(!upgrade_code.empty(), kMsiHelperSource, 71);
  ORU_TRACE(m_tracer, 700, << "GetProductCodes: upgradeCode = " << Narrow(upgrade_code));
  Load();
  oru::Check(m_enumRelatedProducts != nullptr, kMsiHelperSource, 74);
  std::vector<oru::string16_t> codes;
  win32::DWORD index = 0;
  uint32_t retries = 0;
  while (codes.size() < kMostCodes) {
    char16_t buffer[kCodeBuffer] = {};
    const win32::UINT rc = m_enumRelatedProducts(upgrade_code.c_str(), 0, index, buffer);
    if (rc == kNoMoreItems) {
      if (!codes.empty()) break;
      // An installation that is just being registered lists its code a
      // little later.
      oru::Check(retries++ < kRetries, kMsiHelperSource, 85);
      win32::Sleep(kRetryPauseMs);
      continue;
    }
    ++index;
    if (rc != 0) FailedResult(90, rc);
    buffer[kCodeBuffer - 1] = 0;
    codes.emplace_back(buffer);
    const oru::string16_t version = GetProductProperty(codes.back(), u"VersionMajor");
    ORU_TRACE(m_tracer, 700,
              << "GetProductCodes: productCode = " << Narrow(codes.back()) << ", version = " << Narrow(version));
  }
  return codes;
}

oru::string16_t MsiHelper::GetProductProperty(const oru::string16_t& product_code, const char16_t* name) {
  Load();
  ComScope com;
  oru::Check(m_getProductInfo != nullptr, kMsiHelperSource, 103);
  win32::DWORD length = 0;
  win32::UINT rc = m_getProductInfo(product_code.c_str(), name, nullptr, &length);
  if (rc != 0) FailedResult(106, rc);
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  win32::DWORD size = length + 1;
  rc = m_getProductInfo(product_code.c_str(), name, buffer.data(), &size);
  if (rc != 0) FailedResult(110, rc);
  buffer.resize(size);
  return oru::string16_t(buffer.c_str());
}

}  // namespace edition
