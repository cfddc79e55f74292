#include "runtime/principal_name.h"

#include <vector>

#include "runtime/win32_result.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/system/last_error.h"

namespace oru::security {

result_t GetPrincipalName(const vector_t<uint8_t>& sid, string16_t& name) {
  constexpr win32::DWORD kInsufficientBuffer = 122;
  constexpr win32::DWORD kInvalidSid = 1337;
  if (!win32::IsValidSidBuffer(sid.data(), sid.size())) return windows::ResultFromWin32Error(kInvalidSid);
  std::vector<uint8_t> copy(sid.begin(), sid.end());
  std::vector<char16_t> user(64);
  std::vector<char16_t> domain(64);
  for (;;) {
    win32::DWORD user_size = static_cast<win32::DWORD>(user.size());
    win32::DWORD domain_size = static_cast<win32::DWORD>(domain.size());
    win32::SID_NAME_USE use{};
    if (win32::LookupAccountSidW(nullptr, copy.data(), user.data(), &user_size, domain.data(), &domain_size, &use)) {
      string16_t text(domain.data(), domain_size);
      text.push_back(u'\\');
      text.append(user.data(), user_size);
      name = static_cast<string16_t&&>(text);
      return 0;
    }
    const win32::DWORD error = win32::GetLastError();
    if (error != kInsufficientBuffer) return windows::ResultFromWin32Error(error);
    // Sizes that did not grow would ask forever.
    if (user_size <= user.size() && domain_size <= domain.size()) return windows::ResultFromWin32Error(error);
    if (user_size > user.size()) user.resize(user_size);
    if (domain_size > domain.size()) domain.resize(domain_size);
  }
}

}  // namespace oru::security
