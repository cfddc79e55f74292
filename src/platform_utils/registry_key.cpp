#include "platform_utils/registry_key.h"

#include <cstring>
#include <vector>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/system/environment_strings.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr oru::result_t kInvalidSize = oru::MakeResult(0x8000005C);
constexpr oru::result_t kInvalidType = oru::MakeResult(0x8000005D);
constexpr win32::REGSAM kReadRights = 0x20019;
constexpr win32::REGSAM kReadWriteRights = 0x2001F;

bool IsStringType(win32::DWORD type) { return type == win32::REG_SZ || type == win32::REG_EXPAND_SZ; }

oru::result_t FromStatus(win32::LSTATUS status) {
  return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
}

// The text of `source` with its environment references expanded.
oru::result_t Expand(const oru::string16_t& source, oru::string16_t* out) {
  win32::DWORD needed = win32::ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
  // The environment may grow between the two calls: ask again while it does.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (needed == 0) return oru::windows::ResultFromLastError();
    std::vector<char16_t> buffer(needed);
    const win32::DWORD got = win32::ExpandEnvironmentStringsW(source.c_str(), buffer.data(), needed);
    if (got == 0) return oru::windows::ResultFromLastError();
    if (got <= needed) {
      out->assign(buffer.data(), got - 1);
      return oru::sOk;
    }
    needed = got;
  }
  return oru::MakeResult(0x80000044);
}

// Decimal text as the runtime library's wide-to-long conversion reads it,
// into the 32-bit number of a Windows long.
uint32_t ParseDecimal(const char16_t* text) {
  while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') negative = (*text++ == u'-');
  int64_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + (*text - u'0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (!negative && value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return static_cast<uint32_t>(static_cast<int32_t>(negative ? -value : value));
}

}  // namespace

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() noexcept {
  if (m_handle != nullptr) {
    win32::RegCloseKey(m_handle);
    m_handle = nullptr;
  }
}

oru::result_t RegistryKey::Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access,
                                bool create) {
  m_root = root;
  m_sub_key = sub_key;
  m_wow64_32 = (access & win32::KEY_WOW64_32KEY) != 0;
  Close();
  win32::HKEY key = nullptr;
  const win32::LSTATUS status =
      create ? win32::RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
             : win32::RegOpenKeyExW(root, sub_key.c_str(), 0, access, &key);
  if (status != 0) return FromStatus(status);
  m_handle = key;
  return oru::sOk;
}

oru::result_t RegistryKey::QueryStringValue(const oru::string16_t& name, oru::string16_t* out, bool expand) const {
  win32::DWORD type = 0;
  win32::DWORD size = 0;
  win32::LSTATUS status = win32::RegQueryValueExW(m_handle, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != 0) return FromStatus(status);
  if (size == 0) return kInvalidSize;
  if (!IsStringType(type)) return kInvalidType;
  std::vector<char16_t> buffer(size / 2 + 2, u'\0');
  win32::DWORD read_size = size;
  status = win32::RegQueryValueExW(m_handle, name.c_str(), nullptr, &type, reinterpret_cast<win32::BYTE*>(buffer.data()),
                                   &read_size);
  if (status != 0) return FromStatus(status);
  const oru::string16_t text(buffer.data());
  if (!expand) {
    *out = text;
    return oru::sOk;
  }
  oru::string16_t expanded;
  const oru::result_t result = Expand(text, &expanded);
  if (oru::Failed(result)) return result;
  *out = expanded;
  return oru::sOk;
}

oru::result_t RegistryKey::QueryUInt32Value(const oru::string16_t& name, uint32_t* out) const {
  win32::BYTE data[8] = {};
  win32::DWORD type = 0;
  win32::DWORD size = sizeof(data);
  const win32::LSTATUS status = win32::RegQueryValueExW(m_handle, name.c_str(), nullptr, &type, data, &size);
  // Decimal text of four digits or more does not fit in the probe: read it
  // as text all the same.
  const bool text_too_long = status == win32::kRegErrorMoreData && IsStringType(type);
  if (status != 0 && !text_too_long) return FromStatus(status);
  if (IsStringType(type)) {
    oru::string16_t text;
    const oru::result_t result = QueryStringValue(name, &text, false);
    if (oru::Failed(result)) return result;
    *out = ParseDecimal(text.c_str());
    return oru::sOk;
  }
  if ((type == win32::REG_BINARY || type == win32::REG_DWORD || type == win32::REG_QWORD) && size == 4) {
    std::memcpy(out, data, 4);
    return oru::sOk;
  }
  return kInvalidType;
}

oru::result_t ReadRegistryKey::Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access) {
  return RegistryKey::Open(root, sub_key, access | kReadRights, false);
}

oru::result_t ReadWriteRegistryKey::Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access) {
  return RegistryKey::Open(root, sub_key, access | kReadWriteRights, false);
}

oru::result_t ReadBuildRevision(const RegistryKey& key, uint32_t* revision) {
  return key.QueryUInt32Value(u"UBR", revision);
}

}  // namespace platform_utils
