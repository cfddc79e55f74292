// The Windows Installer, loaded at first use: the products related to an
// upgrade code and a product's properties.
//
// Threading: thread-safe; the module is loaded once under the helper's lock.
// Property reads initialise COM for the calling thread while they run.
#pragma once

#include <mutex>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/files/msi.h"
#include "win32/system/types.h"

namespace edition {

inline constexpr const char* kMsiHelperSource = "mv_integration/source/msi_helper";

class MsiHelper {
 public:
  explicit MsiHelper(oru::ITracer* tracer) : m_tracer(tracer) {}
  ~MsiHelper();
  MsiHelper(const MsiHelper&) = delete;
  MsiHelper& operator=(const MsiHelper&) = delete;

  // Up to three product codes of `upgrade_code`, in the Installer's order.
  // While none is listed, asks again after 200 ms, ten times; then, or for
  // an empty upgrade code or a failed call, throws.
  std::vector<oru::string16_t> GetProductCodes(const oru::string16_t& upgrade_code);
  // The product's Installer property; a failure throws.
  oru::string16_t GetProductProperty(const oru::string16_t& product_code, const char16_t* name);

 private:
  using EnumRelatedProducts = win32::UINT (*)(const char16_t*, win32::DWORD, win32::DWORD, char16_t*);
  using ConfigureProductEx = win32::UINT (*)(const char16_t*, int, int, const char16_t*);
  using EnableLog = win32::UINT (*)(win32::DWORD, const char16_t*, win32::DWORD);
  using SetInternalUI = int (*)(int, void**);
  using GetProductInfo = win32::UINT (*)(const char16_t*, const char16_t*, char16_t*, win32::DWORD*);

  void Load();

  oru::ITracer* m_tracer;
  std::mutex m_lock;
  win32::HMODULE m_module = nullptr;  // under m_lock
  EnumRelatedProducts m_enumRelatedProducts = nullptr;
  ConfigureProductEx m_configureProductEx = nullptr;
  EnableLog m_enableLog = nullptr;
  SetInternalUI m_setInternalUI = nullptr;
  GetProductInfo m_getProductInfo = nullptr;
};

}  // namespace edition
