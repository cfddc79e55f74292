#include "win32/system/wmi.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>

#include "win32/files/shell_link.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x8002000B);
constexpr int32_t kUnknownChassis = 2;

std::atomic<size_t> g_live{0};
std::atomic<bool> g_security_set{false};
thread_local int t_com_depth = 0;
thread_local DWORD t_com_flags = 0;

struct Table {
  std::mutex mutex;
  std::map<std::u16string, std::vector<WmiRow>> rows;  // lower-case class names
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

HRESULT Injected(const char* call) {
  DWORD value = 0;
  if (TakeCallFailure(call, &value)) return static_cast<HRESULT>(value);
  return S_OK;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

std::u16string Trim(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return std::u16string();
  const size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

int32_t KernelChassisType() {
  std::ifstream in("/sys/class/dmi/id/chassis_type");
  int32_t type = 0;
  if (in >> type) return type;
  return kUnknownChassis;
}

std::vector<WmiRow> RowsOf(const std::u16string& class_name) {
  Table& table = TheTable();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.rows.find(Lower(class_name));
    if (found != table.rows.end()) return found->second;
  }
  if (Lower(class_name) == u"win32_systemenclosure") {
    return {WmiRow{{u"ChassisTypes", std::vector<int32_t>{KernelChassisType()}}}};
  }
  return {};
}

bool KnownClass(const std::u16string& class_name) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  return table.rows.count(Lower(class_name)) != 0 || Lower(class_name) == u"win32_systemenclosure";
}

// Reference counting of this layer's objects.
template <class Interface>
class Counted : public Interface {
 public:
  Counted() { ++g_live; }
  ~Counted() override { --g_live; }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override {
    const ULONG left = --m_count;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_count{1};
};

class ClassObject final : public Counted<IWbemClassObject> {
 public:
  explicit ClassObject(WmiRow row) : m_row(std::move(row)) {}
  HRESULT Get(const char16_t* name, LONG, VARIANT* value, LONG* type, LONG*) override {
    if (const HRESULT hr = Injected("Get"); hr != S_OK) return hr;
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    auto found = m_row.find(name);
    if (found == m_row.end()) return WBEM_E_NOT_FOUND;
    VariantInit(value);
    if (const auto* number = std::get_if<int32_t>(&found->second)) {
      value->vt = VT_I4;
      value->lVal = *number;
    } else if (const auto* text = std::get_if<std::u16string>(&found->second)) {
      value->vt = VT_BSTR;
      value->bstrVal = *text;
    } else {
      auto* array = new (std::nothrow) SAFEARRAY;
      if (array == nullptr) return static_cast<HRESULT>(0x8007000E);
      array->elements = std::get<std::vector<int32_t>>(found->second);
      value->vt = VT_ARRAY | VT_I4;
      value->parray = array;
    }
    if (type != nullptr) *type = value->vt;
    return S_OK;
  }

 private:
  const WmiRow m_row;
};

class Enumerator final : public Counted<IEnumWbemClassObject> {
 public:
  explicit Enumerator(std::vector<WmiRow> rows) : m_rows(std::move(rows)) {}
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (const HRESULT hr = Injected("Next"); hr != S_OK) return hr;
    if (objects == nullptr || returned == nullptr || count != 1) return E_INVALIDARG;
    *returned = 0;
    if (m_next >= m_rows.size()) return S_FALSE;
    auto* object = new (std::nothrow) ClassObject(m_rows[m_next]);
    if (object == nullptr) return static_cast<HRESULT>(0x8007000E);
    ++m_next;
    objects[0] = object;
    *returned = 1;
    return S_OK;
  }

 private:
  const std::vector<WmiRow> m_rows;
  size_t m_next = 0;
};

class Services final : public Counted<IWbemServices> {
 public:
  HRESULT ExecQuery(const char16_t* language, const char16_t* query, LONG, void*,
                    IEnumWbemClassObject** enumerator) override {
    if (const HRESULT hr = Injected("ExecQuery"); hr != S_OK) return hr;
    if (language == nullptr || query == nullptr || enumerator == nullptr) return E_INVALIDARG;
    if (Lower(language) != u"wql") return WBEM_E_INVALID_QUERY;
    const std::u16string text = Lower(query);
    const size_t from = text.find(u" from ");
    if (text.rfind(u"select ", 0) != 0 || from == std::u16string::npos) return WBEM_E_INVALID_QUERY;
    const std::u16string class_name = Trim(std::u16string(query).substr(from + 6));
    if (class_name.empty() || class_name.find(u' ') != std::u16string::npos) return WBEM_E_INVALID_QUERY;
    if (!KnownClass(class_name)) return WBEM_E_INVALID_CLASS;
    auto* made = new (std::nothrow) Enumerator(RowsOf(class_name));
    if (made == nullptr) return static_cast<HRESULT>(0x8007000E);
    *enumerator = made;
    return S_OK;
  }
};

class Locator final : public Counted<IWbemLocator> {
 public:
  HRESULT ConnectServer(const char16_t* resource, const char16_t*, const char16_t*, const char16_t*, LONG,
                        const char16_t*, void*, IWbemServices** services) override {
    if (const HRESULT hr = Injected("ConnectServer"); hr != S_OK) return hr;
    if (resource == nullptr || services == nullptr) return E_INVALIDARG;
    if (Lower(resource) != u"root\\cimv2") return WBEM_E_INVALID_NAMESPACE;
    auto* made = new (std::nothrow) Services;
    if (made == nullptr) return static_cast<HRESULT>(0x8007000E);
    *services = made;
    return S_OK;
  }
};

}  // namespace

void VariantInit(VARIANT* value) noexcept {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->lVal = 0;
  value->bstrVal.clear();
  value->parray = nullptr;
}

HRESULT VariantClear(VARIANT* value) noexcept {
  if (value == nullptr) return E_INVALIDARG;
  if ((value->vt & VT_ARRAY) != 0) delete value->parray;
  VariantInit(value);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* element) noexcept {
  if (array == nullptr || index == nullptr || element == nullptr) return E_INVALIDARG;
  if (*index < 0 || static_cast<size_t>(*index) >= array->elements.size()) return kBadIndex;
  std::memcpy(element, &array->elements[static_cast<size_t>(*index)], sizeof(int32_t));
  return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD flags) noexcept {
  if (const HRESULT hr = Injected("CoInitializeEx"); hr != S_OK) return hr;
  // A thread keeps the apartment its first initialisation chose.
  if (t_com_depth > 0 && (flags & COINIT_APARTMENTTHREADED) != (t_com_flags & COINIT_APARTMENTTHREADED))
    return RPC_E_CHANGED_MODE;
  if (t_com_depth++ == 0) {
    t_com_flags = flags;
    return S_OK;
  }
  return S_FALSE;
}

void CoUninitialize() noexcept {
  if (t_com_depth > 0) --t_com_depth;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) noexcept {
  if (const HRESULT hr = Injected("CoInitializeSecurity"); hr != S_OK) return hr;
  if (t_com_depth == 0) return kNotInitialized;
  return g_security_set.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT CoCreateInstance(const GUID& clsid, void*, DWORD, const GUID& iid, void** object) noexcept {
  if (object != nullptr) *object = nullptr;
  if (const HRESULT hr = Injected("CoCreateInstance"); hr != S_OK) return hr;
  if (object == nullptr) return E_INVALIDARG;
  if (t_com_depth == 0) return kNotInitialized;
  if (std::memcmp(&clsid, &CLSID_ShellLink, sizeof(GUID)) == 0) return CreateShellLink(iid, object);
  if (std::memcmp(&clsid, &CLSID_WbemLocator, sizeof(GUID)) != 0) return kClassNotRegistered;
  if (std::memcmp(&iid, &IID_IWbemLocator, sizeof(GUID)) != 0) return E_NOINTERFACE;
  auto* made = new (std::nothrow) Locator;
  if (made == nullptr) return static_cast<HRESULT>(0x8007000E);
  *object = static_cast<IWbemLocator*>(made);
  return S_OK;
}

HRESULT CoSetProxyBlanket(IWbemServices* proxy, DWORD, DWORD, char16_t*, DWORD, DWORD, void*, DWORD) noexcept {
  return proxy == nullptr ? E_INVALIDARG : S_OK;
}

void SetWmiRows(const std::u16string& class_name, std::vector<WmiRow> rows) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  table.rows[Lower(class_name)] = std::move(rows);
}

void ClearWmiRows() {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  table.rows.clear();
}

void ResetComSecurity() { g_security_set.store(false); }

size_t LiveWmiObjects() { return g_live.load(); }

}  // namespace win32
