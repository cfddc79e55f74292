#include "win32/environment_strings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/call_faults.h"
#include "win32/last_error.h"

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
