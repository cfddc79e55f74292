#include "win32/system/environment_strings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

extern char** environ;

namespace win32 {
namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The environment holds UTF-8; names and values outside ASCII come through
// byte by byte, which is all the callers need.
std::u16string Widen(const char* first, const char* last) {
  std::u16string out;
  for (const char* p = first; p != last; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

bool Lookup(const std::u16string& name, std::u16string* value) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr || eq == *entry) continue;
    if (SameName(Widen(*entry, eq), name)) {
      *value = Widen(eq + 1, eq + std::strlen(eq));
      return true;
    }
  }
  if (SameName(name, u"SystemDrive")) {
    *value = u"C:";
    return true;
  }
  return false;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size) noexcept {
  if (FailOnDemand("ExpandEnvironmentStringsW")) return 0;
  if (source == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    const std::u16string text(source);
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t open = text.find(u'%', pos);
      if (open == std::u16string::npos) break;
      const size_t close = text.find(u'%', open + 1);
      if (close == std::u16string::npos) break;
      out.append(text, pos, open - pos);
      std::u16string value;
      if (close > open + 1 && Lookup(text.substr(open + 1, close - open - 1), &value)) {
        out += value;
        pos = close + 1;
      } else {
        // The closing sign may open the next reference.
        out.append(text, open, close - open);
        pos = close;
      }
    }
    out.append(text, pos, std::u16string::npos);
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination != nullptr && size >= needed) {
      std::memcpy(destination, out.c_str(), needed * sizeof(char16_t));
    }
    return needed;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

}  // namespace win32

namespace win32 {

char16_t* GetEnvironmentStringsW() noexcept {
  if (FailOnDemand("GetEnvironmentStringsW")) return nullptr;
  try {
    std::u16string block;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      block += Widen(*entry, *entry + std::strlen(*entry));
      block.push_back(u'\0');
    }
    block.push_back(u'\0');
    if (block.size() == 1) block.push_back(u'\0');
    auto* copy = new char16_t[block.size()];
    std::memcpy(copy, block.data(), block.size() * sizeof(char16_t));
    return copy;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL FreeEnvironmentStringsW(char16_t* block) noexcept {
  delete[] block;
  return kTrue;
}

DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) noexcept {
  if (name == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    std::u16string value;
    if (!Lookup(name, &value)) {
      SetLastError(203);
      return 0;
    }
    if (buffer == nullptr || size <= value.size()) return static_cast<DWORD>(value.size() + 1);
    std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(value.size());
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value) noexcept {
  if (FailOnDemand("SetEnvironmentVariableW")) return kFalse;
  if (name == nullptr || *name == u'\0') {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  std::string narrow_name;
  for (const char16_t* c = name; *c != u'\0'; ++c) narrow_name.push_back(static_cast<char>(*c));
  if (value == nullptr) return ::unsetenv(narrow_name.c_str()) == 0 ? kTrue : kFalse;
  std::string narrow_value;
  for (const char16_t* c = value; *c != u'\0'; ++c) narrow_value.push_back(static_cast<char>(*c));
  return ::setenv(narrow_name.c_str(), narrow_value.c_str(), 1) == 0 ? kTrue : kFalse;
}

}  // namespace win32
