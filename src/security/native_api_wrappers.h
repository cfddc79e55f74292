// The seams between the crypto facade and the platform: one interface over
// the CNG calls and one over data protection, each call taking the platform
// function's own arguments and answering what it answers (an NTSTATUS, a
// BOOL with the last error). The facade reaches the platform only through
// these; tests put scripted ones in their place.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "win32/security/cng.h"
#include "win32/security/dpapi.h"

namespace halcor_common::crypto_provider::native_api_wrappers {

using win32::BCRYPT_ALG_HANDLE;
using win32::BCRYPT_HANDLE;
using win32::BCRYPT_HASH_HANDLE;
using win32::BCRYPT_KEY_HANDLE;
using win32::BYTE;
using win32::NTSTATUS;
using win32::ULONG;

struct ICNG : oru::IObject {
  static constexpr oru::iid_t iid = 0x51F6D3E5;

  virtual NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, const char16_t* algorithm_id,
                                               const char16_t* implementation, ULONG flags) = 0;  // slot 3
  virtual NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) = 0;    // slot 4
  virtual NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, const char16_t* property, BYTE* output, ULONG output_size,
                                     ULONG* result, ULONG flags) = 0;  // slot 5
  virtual NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, const char16_t* property, const BYTE* input,
                                     ULONG input_size, ULONG flags) = 0;  // slot 6
  virtual NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, BYTE* key_object,
                                              ULONG key_object_size, const BYTE* secret, ULONG secret_size,
                                              ULONG flags) = 0;  // slot 7
  virtual NTSTATUS BCryptGenerateKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, ULONG bits,
                                         ULONG flags) = 0;  // slot 8
  virtual NTSTATUS BCryptImportKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE import_key,
                                       const char16_t* blob_type, BCRYPT_KEY_HANDLE* key, const BYTE* input,
                                       ULONG input_size, ULONG flags) = 0;  // slot 9
  virtual NTSTATUS BCryptDuplicateKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE* copy, BYTE* key_object,
                                      ULONG key_object_size, ULONG flags) = 0;     // slot 10
  virtual NTSTATUS BCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE key, ULONG flags) = 0;  // slot 11
  virtual NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) = 0;                    // slot 12
  virtual NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info,
                                 BYTE* iv, ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result,
                                 ULONG flags) = 0;  // slot 13
  virtual NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info,
                                 BYTE* iv, ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result,
                                 ULONG flags) = 0;  // slot 14
  virtual NTSTATUS BCryptExportKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE export_key, const char16_t* blob_type,
                                   BYTE* output, ULONG output_size, ULONG* result, ULONG flags) = 0;  // slot 15
  virtual NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, BYTE* hash_object,
                                    ULONG hash_object_size, const BYTE* secret, ULONG secret_size,
                                    ULONG flags) = 0;  // slot 16
  virtual NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, const BYTE* input, ULONG input_size,
                                  ULONG flags) = 0;  // slot 17
  virtual NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, BYTE* output, ULONG output_size,
                                    ULONG flags) = 0;               // slot 18
  virtual NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) = 0;  // slot 19
  virtual NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, BYTE* buffer, ULONG buffer_size,
                                   ULONG flags) = 0;  // slot 20

 protected:
  ~ICNG() = default;
};

struct IDPAPI : oru::IObject {
  static constexpr oru::iid_t iid = 0xCEDAE3A0;

  virtual win32::BOOL CryptProtectData(win32::DATA_BLOB* data_in, const char16_t* description,
                                       win32::DATA_BLOB* entropy, void* reserved,
                                       win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                                       win32::DATA_BLOB* data_out) = 0;  // slot 3
  virtual win32::BOOL CryptUnprotectData(win32::DATA_BLOB* data_in, char16_t** description, win32::DATA_BLOB* entropy,
                                         void* reserved, win32::CRYPTPROTECT_PROMPTSTRUCT* prompt, win32::DWORD flags,
                                         win32::DATA_BLOB* data_out) = 0;  // slot 4

 protected:
  ~IDPAPI() = default;
};

}  // namespace halcor_common::crypto_provider::native_api_wrappers
