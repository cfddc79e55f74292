// The data-protection seam over the platform layer: both calls forwarded
// unchanged. Counts in the module object count. Stateless, so any thread may
// call.
#pragma once

#include "runtime/object_impl.h"
#include "security/native_api_wrappers.h"

namespace halcor_common::crypto_provider::detail {

class DpapiWrapper final : public oru::ObjectImpl<native_api_wrappers::IDPAPI> {
 public:
  win32::BOOL CryptProtectData(win32::DATA_BLOB* data_in, const char16_t* description, win32::DATA_BLOB* entropy,
                               void* reserved, win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                               win32::DATA_BLOB* data_out) override;
  win32::BOOL CryptUnprotectData(win32::DATA_BLOB* data_in, char16_t** description, win32::DATA_BLOB* entropy,
                                 void* reserved, win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                                 win32::DATA_BLOB* data_out) override;
};

}  // namespace halcor_common::crypto_provider::detail
