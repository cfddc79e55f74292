#include "core/lifecycle/product_environment.h"

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "platform_utils/registry_key.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/processes/system_modules.h"
#include "win32/security/token.h"
#include "win32/system/environment_strings.h"
#include "win32/system/time_zone.h"

namespace platform {
namespace {

constexpr const char16_t* kProductTypes[] = {u"Undefined", u"trq",    u"dru", u"vesk", u"pluxpc", u"pluxfs",
                                             u"wob",       u"vant",   u"lumo", u"twq", u"hov",    u"qel"};
constexpr uint32_t kTempPathAttempts = 5;
constexpr uint32_t kMaxRootExpansions = 16;
constexpr ::win32::REGSAM kDataKeyAccess = 0x20219;  // read, 32-bit view

using SHGetKnownFolderPathProc = ::win32::HRESULT (*)(const ::win32::GUID&, ::win32::DWORD, ::win32::HANDLE,
                                                      char16_t**);

bool EndsWithSeparator(const oru::string16_t& text) {
  return !text.empty() && (text[text.size() - 1] == u'\\' || text[text.size() - 1] == u'/');
}

void Join(oru::string16_t& path, const oru::string16_t& part) {
  if (!EndsWithSeparator(path)) path.push_back(u'\\');
  path.append(part);
}

bool Contains(const oru::string16_t& text, char16_t c) { return text.find(c) != oru::string16_t::npos; }

void AppendNumber(oru::string16_t& text, uint32_t value, int width = 0) {
  std::string digits = std::to_string(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  for (char c : digits) text.push_back(static_cast<char16_t>(c));
}

bool ProgramDataTraces(const ProductInfo& info, oru::string16_t* folder) {
  ::win32::HMODULE shell32 = ::win32::GetSystemModuleHandleW(u"shell32");
  if (shell32 == nullptr) return false;
  auto known_folder = reinterpret_cast<SHGetKnownFolderPathProc>(
      ::win32::GetSystemProcAddress(shell32, "SHGetKnownFolderPath"));
  if (known_folder == nullptr) return false;
  char16_t* path = nullptr;
  const ::win32::HRESULT hr = known_folder(::win32::FOLDERID_ProgramData, 0, nullptr, &path);
  oru::string16_t result;
  if (hr == ::win32::S_OK && path != nullptr) result = oru::string16_t(path);
  ::win32::CoTaskMemFree(path);
  if (result.empty()) return false;
  Join(result, info.record().maker_name);
  Join(result, info.record().product_key_name);
  Join(result, oru::string16_t(u"Traces"));
  if (!PathExists(result.c_str())) return false;
  *folder = result;
  return true;
}

bool TempFolder(oru::string16_t* folder) {
  std::vector<char16_t> buffer(::win32::MAX_PATH);
  for (uint32_t attempt = 0; attempt < kTempPathAttempts; ++attempt) {
    const ::win32::DWORD length =
        ::win32::GetTempPathW(static_cast<::win32::DWORD>(buffer.size()), buffer.data());
    if (length == 0) return false;
    if (length < buffer.size()) {
      oru::string16_t path(buffer.data(), length);
      if (!PathExists(path.c_str())) return false;
      *folder = path;
      return true;
    }
    buffer.assign(length, 0);
  }
  return false;
}

}  // namespace

oru::result_t LookupProductType(const oru::string16_t& keyword, uint32_t* code) noexcept {
  for (uint32_t i = 0; i < std::size(kProductTypes); ++i) {
    if (keyword == oru::string16_t(kProductTypes[i])) {
      if (code != nullptr) *code = i;
      return oru::sOk;
    }
  }
  return oru::eNotFound;
}

bool PathExists(const char16_t* path) noexcept {
  if (path == nullptr) return false;
  if (::win32::GetFileAttributesW(path) != ::win32::INVALID_FILE_ATTRIBUTES) return true;
  return oru::Succeeded(oru::windows::ResultFromLastError());
}

nt_service::OwnService GetOwnService(const ProductInfo& info) {
  return nt_service::OwnService{info.record().base_name_2, info.record().executable_name_1};
}

ProductEnvironment::ProductEnvironment(const ProductInfo& info)
    : m_info(info), m_product_key(info.record().product_registry_key), m_environment_key(info.GetEnvironmentKey()) {}

oru::string16_t ProductEnvironment::GetValue(const oru::string16_t& name) const { return m_info.ExpandPath(name); }

bool ProductEnvironment::GetTraceRoot(oru::string16_t* root) const {
  oru::string16_t text = GetValue(oru::string16_t(u"TraceRoot"));
  if (text.empty()) text = GetValue(oru::string16_t(u"DataRoot"));
  // Bounded: values that refer to each other never stop changing.
  for (uint32_t round = 0; round < kMaxRootExpansions && Contains(text, u'%'); ++round) {
    oru::string16_t expanded = GetValue(text);
    if (expanded.empty() || expanded == text) break;
    text = expanded;
  }
  if (text.empty()) return false;
  if (root != nullptr) *root = text;
  return true;
}

bool ProductEnvironment::GetTraceFolder(oru::string16_t* folder) const {
  oru::string16_t chosen;
  if (GetTraceRoot(&chosen) && PathExists(chosen.c_str())) {
    *folder = chosen;
    return true;
  }
  if (ProgramDataTraces(m_info, folder) || TempFolder(folder)) return true;
  char16_t expanded[::win32::MAX_PATH] = {};
  const ::win32::DWORD length = ::win32::ExpandEnvironmentStringsW(u"%SystemDrive%", expanded, ::win32::MAX_PATH);
  chosen = oru::string16_t(expanded);
  if (length == 0 || length > ::win32::MAX_PATH || Contains(chosen, u'%')) {
    chosen = oru::string16_t(u"C:\\Temp");
  } else {
    Join(chosen, oru::string16_t(u"Temp"));
  }
  // Trace names are predictable: a folder made here is the user's alone.
  ::win32::CreatePrivateDirectoryW(chosen.c_str());
  *folder = chosen;
  return PathExists(chosen.c_str());
}

oru::string16_t ProductEnvironment::GetProductType() const {
  const oru::string16_t value = GetValue(oru::string16_t(u"ProductType"));
  if (value.empty()) return value;
  oru::string16_t lower;
  oru::string16_t upper;
  for (char16_t c : value) {
    lower.push_back(static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))));
    upper.push_back(static_cast<char16_t>(std::towupper(static_cast<wint_t>(c))));
  }
  uint32_t code = 0;
  if (oru::Succeeded(LookupProductType(lower, &code)) && ((code >= 1 && code <= 6) || code == 8)) {
    return oru::string16_t(u"TRQ");
  }
  return upper;
}

void ProductEnvironment::GetProductVersion(ProductVersion* version) const {
  *version = ProductVersion{};
  const oru::string16_t text = GetValue(oru::string16_t(u"ProductVersion"));
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  unsigned long parts[4] = {};
  if (std::sscanf(narrow.c_str(), "%lu.%lu.%lu.%lu", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
    version->major = static_cast<uint32_t>(parts[0]);
    version->minor = static_cast<uint32_t>(parts[1]);
    version->build = static_cast<uint32_t>(parts[2]);
    version->revision = static_cast<uint32_t>(parts[3]);
  }
  platform_utils::ReadRegistryKey key;
  if (oru::Failed(key.Open(::win32::HKEY_LOCAL_MACHINE, m_info.GetDataKey(), kDataKeyAccess, false))) return;
  oru::string16_t hotfix;
  if (oru::Failed(key.QueryStringValue(oru::string16_t(u"ProductHotfix"), &hotfix, false))) return;
  for (char16_t c : hotfix) {
    if (c > version->hotfix) version->hotfix = c;
  }
}

oru::string16_t ProductEnvironment::MakeTraceFileName(const oru::string16_t& product_type,
                                                      const oru::string16_t& name) const {
  ProductVersion version;
  GetProductVersion(&version);
  ::win32::SYSTEMTIME now{};
  ::win32::GetLocalTime(&now);
  oru::string16_t text(product_type);
  for (uint32_t part : {version.major, version.minor, version.build, version.revision}) {
    text.push_back(u'.');
    AppendNumber(text, part);
  }
  if (version.hotfix != 0) text.push_back(version.hotfix);
  text.push_back(u'_');
  AppendNumber(text, now.wMonth, 2);
  text.push_back(u'.');
  AppendNumber(text, now.wDay, 2);
  text.push_back(u'_');
  AppendNumber(text, now.wHour, 2);
  text.push_back(u'.');
  AppendNumber(text, now.wMinute, 2);
  text.push_back(u'_');
  AppendNumber(text, ::win32::GetCurrentProcessId());
  text.push_back(u'.');
  text.append(name);
  return text;
}

oru::string16_t ProductEnvironment::MakeTraceFilePath(const oru::string16_t& name,
                                                      const oru::string16_t& extension) const {
  oru::string16_t folder;
  if (!GetTraceFolder(&folder)) return oru::string16_t();
  oru::string16_t file(name);
  if (!extension.empty()) {
    file.push_back(u'.');
    file.append(extension);
  }
  Join(folder, MakeTraceFileName(GetProductType(), file));
  return folder;
}

}  // namespace platform
