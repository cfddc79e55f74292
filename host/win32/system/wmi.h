// COM as the WMI queries of the library use it, over a provider table of
// this layer: the WMI locator, connecting to "ROOT\CIMV2", forward-only WQL
// queries of the form "SELECT <properties> FROM <class>", and the objects'
// properties as 32-bit integers, texts and arrays of 32-bit integers.
// Win32_SystemEnclosure answers one row whose ChassisTypes is the kernel's
// DMI chassis type (/sys/class/dmi/id/chassis_type; 2 "unknown" when it
// cannot be read); tests put rows of their own in place of any class's.
//
// COM state is per thread (CoInitializeEx / CoUninitialize); the process's
// security is set once: every later CoInitializeSecurity answers
// RPC_E_TOO_LATE (0x80010119). Objects count their references; the last
// Release deletes them.
//
// Threading: every call is thread-safe; an object belongs to one thread at
// a time. CoInitializeEx, CoInitializeSecurity, CoCreateInstance,
// ConnectServer, ExecQuery, Next and Get can be made to fail on demand
// (call_faults.h) under those names, the injected value being the HRESULT.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ULONG = uint32_t;

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;
inline constexpr DWORD WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}, {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr GUID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr GUID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// Variant types: VT_EMPTY, VT_I4, VT_BSTR (here a 16-bit text) and
// VT_ARRAY | VT_I4.
using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

struct SAFEARRAY {
  std::vector<int32_t> elements;
};

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  int32_t lVal = 0;
  std::u16string bstrVal;
  SAFEARRAY* parray = nullptr;  // owned while vt holds VT_ARRAY
};

void VariantInit(VARIANT* value) noexcept;
HRESULT VariantClear(VARIANT* value) noexcept;
// Element `index` (one dimension) into *(int32_t*)element; 0x8002000B for
// an index outside the array.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* element) noexcept;

class IWbemClassObject {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // WBEM_E_NOT_FOUND for a property the row does not have.
  virtual HRESULT Get(const char16_t* name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;

 protected:
  virtual ~IWbemClassObject() = default;
};

class IEnumWbemClassObject {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Up to `count` objects (1 here); S_FALSE with *returned 0 at the end.
  virtual HRESULT Next(LONG timeout_ms, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  virtual ~IEnumWbemClassObject() = default;
};

class IWbemServices {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // "WQL" only; WBEM_E_INVALID_QUERY for another form, WBEM_E_INVALID_CLASS
  // for a class the table does not hold.
  virtual HRESULT ExecQuery(const char16_t* language, const char16_t* query, LONG flags, void* context,
                            IEnumWbemClassObject** enumerator) = 0;

 protected:
  virtual ~IWbemServices() = default;
};

class IWbemLocator {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // "ROOT\CIMV2" (any case) only, else WBEM_E_INVALID_NAMESPACE.
  virtual HRESULT ConnectServer(const char16_t* resource, const char16_t* user, const char16_t* password,
                                const char16_t* locale, LONG flags, const char16_t* authority, void* context,
                                IWbemServices** services) = 0;

 protected:
  virtual ~IWbemLocator() = default;
};

// S_OK, or S_FALSE when the thread's COM was initialised already;
// RPC_E_CHANGED_MODE (0x80010106) when it was, in the other apartment.
HRESULT CoInitializeEx(void* reserved, DWORD flags) noexcept;
void CoUninitialize() noexcept;
HRESULT CoInitializeSecurity(void* descriptor, LONG auth_services, void* auth_list, void* reserved1,
                             DWORD authn_level, DWORD imp_level, void* auth_list2, DWORD capabilities,
                             void* reserved3) noexcept;
// The WMI locator and shell links (shell_link.h) only (else 0x80040154, or
// E_NOINTERFACE for another interface); 0x800401F0 on a thread without COM.
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object) noexcept;
// Recorded and accepted for a services object.
HRESULT CoSetProxyBlanket(IWbemServices* proxy, DWORD authn_service, DWORD authz_service, char16_t* principal,
                          DWORD authn_level, DWORD imp_level, void* identity, DWORD capabilities) noexcept;

// --- beyond Windows ---

using WmiValue = std::variant<int32_t, std::u16string, std::vector<int32_t>>;
using WmiRow = std::map<std::u16string, WmiValue>;

// Puts `rows` in place of the class's rows (the class name in any case);
// ClearWmiRows goes back to the built-in table.
void SetWmiRows(const std::u16string& class_name, std::vector<WmiRow> rows);
void ClearWmiRows();
// Forgets that the process's COM security was set.
void ResetComSecurity();
// Objects of this layer alive now (a test's way to see every one released).
size_t LiveWmiObjects();

}  // namespace win32

#pragma GCC visibility pop
