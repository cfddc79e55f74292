#include "win32/files/shell_link.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include "win32/files/file_replace.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"

namespace win32 {

namespace {

constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr const char kHeader[] = "[ShellLink]\n";
constexpr const char kTargetKey[] = "Target=";
constexpr const char kDescriptionKey[] = "Description=";

HRESULT FromWin32(DWORD error) {
  return error == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

HRESULT Injected(const char* call) {
  DWORD value = 0;
  if (TakeCallFailure(call, &value)) return static_cast<HRESULT>(value);
  return 0;
}

bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

class ShellLink final : public IShellLinkW, public IPersistFile {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return kInvalidArg;
    *object = nullptr;
    if (Same(iid, IID_IShellLinkW)) {
      *object = static_cast<IShellLinkW*>(this);
    } else if (Same(iid, IID_IPersistFile)) {
      *object = static_cast<IPersistFile*>(this);
    } else {
      return kNoInterface;
    }
    AddRef();
    return 0;
  }

  HRESULT GetPath(char16_t* buffer, int size, WIN32_FIND_DATAW* data, DWORD) override {
    if (buffer == nullptr || size <= 0) return kInvalidArg;
    if (data != nullptr) *data = WIN32_FIND_DATAW{};
    const size_t needed = m_target.size() + 1;
    if (needed > static_cast<size_t>(size)) return static_cast<HRESULT>(needed);
    std::memcpy(buffer, m_target.c_str(), needed * sizeof(char16_t));
    return 0;
  }
  HRESULT SetPath(const char16_t* path) override {
    if (const HRESULT hr = Injected("IShellLinkW::SetPath"); hr != 0) return hr;
    if (path == nullptr) return kInvalidArg;
    m_target = path;
    return 0;
  }
  HRESULT GetDescription(char16_t* buffer, int size) override {
    if (buffer == nullptr || size <= 0) return kInvalidArg;
    const size_t n = std::min(m_description.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, m_description.data(), n * sizeof(char16_t));
    buffer[n] = u'\0';
    return 0;
  }
  HRESULT SetDescription(const char16_t* description) override {
    if (const HRESULT hr = Injected("IShellLinkW::SetDescription"); hr != 0) return hr;
    if (description == nullptr) return kInvalidArg;
    m_description = description;
    return 0;
  }

  HRESULT Load(const char16_t* path, DWORD mode) override {
    if (const HRESULT hr = Injected("IPersistFile::Load"); hr != 0) return hr;
    if (path == nullptr || (mode != STGM_READ && mode != STGM_READWRITE)) return kInvalidArg;
    std::u16string target, description;
    if (const DWORD error = ReadShellLinkFile(path, &target, &description); error != 0) return FromWin32(error);
    m_target = std::move(target);
    m_description = std::move(description);
    m_path = path;
    return 0;
  }
  HRESULT Save(const char16_t* path, BOOL remember) override {
    if (const HRESULT hr = Injected("IPersistFile::Save"); hr != 0) return hr;
    const std::u16string where = path != nullptr ? std::u16string(path) : m_path;
    if (where.empty()) return kInvalidArg;
    if (const DWORD error = WriteShellLinkFile(where.c_str(), m_target, m_description); error != 0)
      return FromWin32(error);
    if (remember) m_path = where;
    return 0;
  }

 private:
  ~ShellLink() override = default;

  std::atomic<uint32_t> m_refs{1};
  std::u16string m_target;
  std::u16string m_description;
  std::u16string m_path;
};

}  // namespace

HRESULT CreateShellLink(const GUID& iid, void** object) noexcept {
  if (object == nullptr) return kInvalidArg;
  *object = nullptr;
  if (!Same(iid, IID_IShellLinkW) && !Same(iid, IID_IPersistFile)) return kNoInterface;
  auto* link = new (std::nothrow) ShellLink;
  if (link == nullptr) return kOutOfMemory;
  const HRESULT hr = link->QueryInterface(iid, object);
  link->Release();
  return hr;
}

DWORD WriteShellLinkFile(const char16_t* path, const std::u16string& target, const std::u16string& description) {
  std::string native;
  if (const DWORD error = ResolveNativePath(path, &native); error != 0) return error;
  std::ostringstream text;
  text << kHeader << kTargetKey << detail::Utf16ToUtf8(target) << '\n'
       << kDescriptionKey << detail::Utf16ToUtf8(description) << '\n';
  // One replace: a saved shortcut is the old one or the new one, never cut short.
  const std::string bytes = text.str();
  switch (ReplaceFileAtomically(native, bytes.data(), bytes.size(), 0644)) {
    case 0:
      return 0;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case ENOENT:
    case ENOTDIR:
      return 3;
    default:
      return 5;
  }
}

DWORD ReadShellLinkFile(const char16_t* path, std::u16string* target, std::u16string* description) {
  std::string native;
  if (const DWORD error = ResolveNativePath(path, &native); error != 0) return error;
  std::ifstream in(native, std::ios::binary);
  if (!in) return 2;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind(kHeader, 0) != 0) return 13;
  const auto value = [&](const char* key) -> std::string {
    const size_t at = text.find(std::string("\n") + key);
    if (at == std::string::npos) return std::string();
    const size_t begin = at + 1 + std::strlen(key);
    const size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  };
  if (target != nullptr) *target = detail::Utf8ToUtf16(value(kTargetKey));
  if (description != nullptr) *description = detail::Utf8ToUtf16(value(kDescriptionKey));
  return 0;
}

}  // namespace win32
