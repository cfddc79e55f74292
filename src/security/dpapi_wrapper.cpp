#include "security/dpapi_wrapper.h"

namespace halcor_common::crypto_provider::detail {

win32::BOOL DpapiWrapper::CryptProtectData(win32::DATA_BLOB* data_in, const char16_t* description,
                                           win32::DATA_BLOB* entropy, void* reserved,
                                           win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                                           win32::DATA_BLOB* data_out) {
  return win32::CryptProtectData(data_in, description, entropy, reserved, prompt, flags, data_out);
}

win32::BOOL DpapiWrapper::CryptUnprotectData(win32::DATA_BLOB* data_in, char16_t** description,
                                             win32::DATA_BLOB* entropy, void* reserved,
                                             win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                                             win32::DATA_BLOB* data_out) {
  return win32::CryptUnprotectData(data_in, description, entropy, reserved, prompt, flags, data_out);
}

}  // namespace halcor_common::crypto_provider::detail
