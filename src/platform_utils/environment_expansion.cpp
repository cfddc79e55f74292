#include "platform_utils/environment_expansion.h"

#include <exception>

#include "runtime/win32_result.h"
#include "win32/system/environment_strings.h"
#include "win32/system/last_error.h"

namespace win32_utils {

oru::result_t ExpandEnvironmentToken(const oru::string16_t& text, oru::string16_t& out) {
  try {
    const ::win32::DWORD n = ::win32::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (n == 0) return oru::windows::ResultFromWin32Error(::win32::GetLastError());
    out.resize(n);
    const ::win32::DWORD m = ::win32::ExpandEnvironmentStringsW(text.c_str(), out.begin(), n);
    if (m == 0) return oru::windows::ResultFromWin32Error(::win32::GetLastError());
    if (m > n) return static_cast<oru::result_t>(0x80000040);
    out.resize(m - 1);
    return out == text ? 1 : 0;
  } catch (const std::exception&) {
    return static_cast<oru::result_t>(0x80000041);
  }
}

oru::result_t ExpandSystemEnvironmentStrings(const oru::string16_t& text, oru::string16_t& out) {
  oru::string16_t work(text);
  bool all_expanded = true;
  uint64_t position = 0;
  for (;;) {
    const int64_t start = FindPercentSign(work, position);
    if (start < 0) break;
    const int64_t end = FindPercentSign(work, static_cast<uint64_t>(start) + 1);
    if (end < 0) {
      all_expanded = false;
      break;
    }
    const oru::string16_t token(work.c_str() + start, static_cast<size_t>(end - start + 1));
    oru::string16_t expanded;
    const oru::result_t rc = ExpandEnvironmentToken(token, expanded);
    if (rc < 0) return rc;
    if (rc == 0) {
      oru::string16_t next(work.c_str(), static_cast<size_t>(start));
      next.append(expanded);
      next.append(work.c_str() + end + 1);
      work.swap(next);
      position = static_cast<uint64_t>(start) + expanded.size();
    } else {
      all_expanded = false;
      position = static_cast<uint64_t>(end) + 1;
    }
  }
  out.swap(work);
  return all_expanded ? 0 : 1;
}

int64_t FindPercentSign(const oru::string16_t& text, uint64_t start) noexcept {
  for (uint64_t i = start; i < text.size(); ++i) {
    if (text[i] == u'%') return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace win32_utils
