#include "core/lifecycle/product_info.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform_utils/path_helpers.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/registry/registry.h"
#include "win32/system/guid_text.h"
#include "win32/system/last_error.h"

namespace platform {
namespace {

// KEY_READ in the 32-bit view of the registry, where the product keeps its keys.
constexpr ::win32::REGSAM kKeyWow6432Key = 0x200;
constexpr ::win32::REGSAM kEnvironmentAccess = ::win32::KEY_READ | kKeyWow6432Key;

// One expansion resolves at most this many variables less one.
constexpr int kMaxVariables = 15;

// The GUID parser reads 8-bit text; a character outside ASCII is no digit.
std::string AsciiOf(const oru::string16_t& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '\x7F');
  return narrow;
}

void FillDefaults(ProductInfoRecord& r) {
  r.size = sizeof(ProductInfoRecord);
  r.display_name = u"ZTR Security";
  r.maker_registry_root = u"Software\\MorvaneLab";
  r.product_key_name = u"ZTR21.3";
  r.maker_registry_root_2 = u"Software\\MorvaneLab";
  r.product_registry_key = u"Software\\MorvaneLab\\ZTR21.3";
  r.maker_name = u"Morvane Lab";
  r.product_key_name_2 = u"ZTR21.3";
  r.product_key_below_software = u"MorvaneLab\\ZTR21.3";
  r.identifier = u"TRQ21NTR";
  r.short_identifier = u"TRQ21";
  r.base_name_1 = u"ztr";
  r.guid_text_1 = u"{3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17}";
  r.base_name_2 = u"ztr";
  r.executable_name_1 = u"ztr.exe";
  r.base_name_3 = u"ztr";
  r.executable_name_2 = u"ztr.exe";
  r.product_key_name_3 = u"ZTR21.3";
  r.patch_installer_name = u"ZTR21.3_PatchInstallator";
  r.ui_base_name = u"ztrui";
  r.ui_executable_name = u"ztrui.exe";
  r.extra_text_1 = u"";
  r.extra_text_2 = u"";
  r.base_name_4 = u"ztr";
  r.executable_name_3 = u"ztr.exe";
  r.base_name_5 = u"ztr";
  r.executable_name_4 = u"ztr.exe";
  r.console_executable_name = u"ztr.com";
  r.guid_text_2 = u"{9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E40}";
  r.base_product_short_name = u"TRQ";
  r.toast_application_id = u"MorvaneLab.Dru.UI.Toasts";
  r.version_major = 21;
  r.version_minor = 3;
  r.version_build = 10;
}

// Frees the library on every way out of the load.
class LibraryHold {
 public:
  explicit LibraryHold(::win32::HMODULE& module) : m_module(module) {}
  ~LibraryHold() {
    ::win32::FreeLibrary(m_module);
    m_module = nullptr;
  }
  LibraryHold(const LibraryHold&) = delete;
  LibraryHold& operator=(const LibraryHold&) = delete;

 private:
  ::win32::HMODULE& m_module;
};

oru::string16_t Joined(const oru::string16_t& key, const char16_t* tail) {
  oru::string16_t joined = key;
  joined.append(tail);
  return joined;
}

}  // namespace

size_t ParseGuidText(const char* first, const char* last, uint8_t out[16]) noexcept {
  const std::string_view text(first, static_cast<size_t>(last - first));
  uint8_t read[16];
  const size_t used = ::win32::text::ReadGuidText(text, read);
  // A terminator may end the text early.
  if (used == 0 || (used != text.size() && text[used] != '\0')) return 0;
  std::memcpy(out, read, sizeof read);
  return sizeof read;
}

const ProductInfo& ProductInfo::GetInstance() {
  static const ProductInfo instance;
  return instance;
}

ProductInfo::ProductInfo() {
  FillDefaults(m_record);
  const std::string narrow = AsciiOf(m_record.guid_text_2);
  if (ParseGuidText(narrow.data(), narrow.data() + narrow.size(), m_record.guid) != 16) {
    throw std::runtime_error("Invalid GUID.");
  }
  m_loaded_from_library = false;
  LoadFromLibrary();
}

void ProductInfo::LoadFromLibrary() {
  // Only the file beside the module, by its absolute path: no other folder
  // and no search path may plant a library here.
  ::win32::HMODULE self = nullptr;
  if (GetModuleHandleFromAddress(reinterpret_cast<const void*>(&ParseGuidText), self) < 0 || self == nullptr) return;
  oru::string16_t path;
  if (oru::win32::GetModuleFolder(self, path) < 0) return;
  oru::filesystem::PathAppend(path, kProductInfoLibraryName);
  uint32_t attributes = 0;
  if (oru::filesystem::GetFileAttributes(path, attributes) < 0) return;

  m_module = ::win32::LoadLibraryW(path.c_str());
  if (m_module == nullptr) return;
  LibraryHold hold(m_module);
  auto fill = reinterpret_cast<GetProductVersionInfo2Function>(
      ::win32::GetLibraryProcAddress(m_module, kProductInfoExport));
  if (fill == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kProductInfoSource, 489, ::win32::GetLastError());
  }
  m_record.size = sizeof(ProductInfoRecord);
  const oru::result_t rc = fill(&m_record);
  if (rc < 0) throw oru::CheckResultFailedException(kProductInfoSource, 490, rc);
  m_loaded_from_library = true;
}

oru::string16_t ProductInfo::GetDataKey() const { return Joined(m_record.product_registry_key, u"\\data"); }

oru::string16_t ProductInfo::GetEnvironmentKey() const {
  return Joined(m_record.product_registry_key, u"\\environment");
}

oru::string16_t ProductInfo::GetEnvironmentValue(const oru::string16_t& name) const {
  const oru::string16_t key_path = GetEnvironmentKey();
  ::win32::HKEY key = nullptr;
  if (::win32::RegOpenKeyExW(::win32::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, kEnvironmentAccess, &key) != 0) {
    return oru::string16_t();
  }
  struct Closer {
    ::win32::HKEY key;
    ~Closer() { ::win32::RegCloseKey(key); }
  } closer{key};
  ::win32::DWORD size = 0;
  if (::win32::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) != 0 || size == 0) {
    return oru::string16_t();
  }
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  ::win32::DWORD read = size;
  if (::win32::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<::win32::BYTE*>(text.data()),
                                &read) != 0) {
    return oru::string16_t();
  }
  // Zero-terminated within what was read, whatever the value's type.
  const size_t units = read / sizeof(char16_t);
  size_t length = 0;
  while (length < units && text[length] != u'\0') ++length;
  return oru::string16_t(text.data(), static_cast<uint32_t>(length));
}

std::pair<oru::string16_t, bool> ProductInfo::ExpandVariables(const oru::string16_t& text) const {
  constexpr auto npos = oru::string16_t::npos;
  oru::string16_t work = text;
  int count = 0;
  uint32_t position = 0;
  while (true) {
    const uint32_t open = work.find(u'%', position);
    if (open == npos) break;
    const uint32_t close = work.find(u'%', open + 1);
    if (close == npos) break;
    if (++count == kMaxVariables) {
      work.clear();
      break;
    }
    oru::string16_t value = GetEnvironmentValue(work.substr(open + 1, close - open - 1));
    if (open > 0 && work[open - 1] == u'\\' && !value.empty() && value[0] == u'\\') value.erase(0, 1);
    if (!value.empty() && value[value.size() - 1] == u'\\' && close + 1 < work.size() && work[close + 1] == u'\\') {
      value.erase(value.size() - 1, 1);
    }
    work.replace(open, close - open + 1, value);
    position = open;
  }
  return {std::move(work), count > 0};
}

oru::string16_t ProductInfo::ExpandPath(const oru::string16_t& text) const {
  auto expanded = ExpandVariables(text);
  if (expanded.second) return std::move(expanded.first);
  return GetEnvironmentValue(text);
}

oru::string16_t ProductInfo::ExpandPath(std::string_view utf8_text) const {
  oru::string16_t text;
  const oru::result_t rc = oru::text::Convert(utf8_text.data(), utf8_text.data() + utf8_text.size(), text);
  if (rc == oru::eOutOfMemory) throw std::bad_alloc();
  if (rc < 0) throw oru::InvalidArgumentException(kProductInfoSource, 0);
  return ExpandPath(text);
}

oru::result_t GetModuleHandleFromAddress(const void* address, ::win32::HMODULE& module) noexcept {
  module = nullptr;
  if (address == nullptr) return oru::sOk;
  if (!::win32::GetModuleHandleExFromAddressW(
          ::win32::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | ::win32::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          address, &module)) {
    return oru::windows::ResultFromWin32Error(::win32::GetLastError());
  }
  return oru::sOk;
}

}  // namespace platform
