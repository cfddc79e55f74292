// The CNG seam over the platform layer: every call forwarded unchanged.
// Counts in the module object count. Stateless, so any thread may call.
#pragma once

#include "runtime/object_impl.h"
#include "security/native_api_wrappers.h"

namespace halcor_common::crypto_provider::detail {

// Adapter that lets callers reach CNG through the ICNG interface, so another implementation can
// take its place. It keeps no record of the handles it gives out: whoever opens, generates,
// imports, duplicates or creates one has to close or destroy it through the matching call.
// Statuses come back as return values, and failures::ThrowIfFailed counts any non-zero one as a
// failure.
class CngWrapper final : public oru::ObjectImpl<native_api_wrappers::ICNG> {
 public:
  using NTSTATUS = native_api_wrappers::NTSTATUS;
  using ULONG = native_api_wrappers::ULONG;
  using BYTE = native_api_wrappers::BYTE;

  // On success the new handle is written through algorithm; it is closed only after the keys and
  // hashes made from it are destroyed.
  NTSTATUS BCryptOpenAlgorithmProvider(void** algorithm, const char16_t* algorithm_id, const char16_t* implementation,
                                       ULONG flags) override;
  NTSTATUS BCryptCloseAlgorithmProvider(void* algorithm, ULONG flags) override;
  NTSTATUS BCryptGetProperty(void* object, const char16_t* property, BYTE* output, ULONG output_size, ULONG* result,
                             ULONG flags) override;
  NTSTATUS BCryptSetProperty(void* object, const char16_t* property, const BYTE* input, ULONG input_size,
                             ULONG flags) override;
  NTSTATUS BCryptGenerateSymmetricKey(void* algorithm, void** key, BYTE* key_object, ULONG key_object_size,
                                      const BYTE* secret, ULONG secret_size, ULONG flags) override;
  NTSTATUS BCryptGenerateKeyPair(void* algorithm, void** key, ULONG bits, ULONG flags) override;
  NTSTATUS BCryptImportKeyPair(void* algorithm, void* import_key, const char16_t* blob_type, void** key,
                               const BYTE* input, ULONG input_size, ULONG flags) override;
  // The copy is a key of its own: it needs a key_object buffer separate from the source's and its
  // own BCryptDestroyKey.
  NTSTATUS BCryptDuplicateKey(void* key, void** copy, BYTE* key_object, ULONG key_object_size, ULONG flags) override;
  NTSTATUS BCryptFinalizeKeyPair(void* key, ULONG flags) override;
  NTSTATUS BCryptDestroyKey(void* key) override;
  // padding_info is untyped because its structure depends on the padding bit in flags, for example
  // OAEP information with the 0x4 that PaddingOf gives.
  NTSTATUS BCryptEncrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv, ULONG iv_size,
                         BYTE* output, ULONG output_size, ULONG* result, ULONG flags) override;
  NTSTATUS BCryptDecrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv, ULONG iv_size,
                         BYTE* output, ULONG output_size, ULONG* result, ULONG flags) override;
  NTSTATUS BCryptExportKey(void* key, void* export_key, const char16_t* blob_type, BYTE* output, ULONG output_size,
                           ULONG* result, ULONG flags) override;
  // secret is for keyed hashes (HMAC); a plain digest passes null and 0.
  NTSTATUS BCryptCreateHash(void* algorithm, void** hash, BYTE* hash_object, ULONG hash_object_size, const BYTE* secret,
                            ULONG secret_size, ULONG flags) override;
  NTSTATUS BCryptHashData(void* hash, const BYTE* input, ULONG input_size, ULONG flags) override;
  NTSTATUS BCryptFinishHash(void* hash, BYTE* output, ULONG output_size, ULONG flags) override;
  // Has to run before the hash_object buffer given to BCryptCreateHash is freed.
  NTSTATUS BCryptDestroyHash(void* hash) override;
  NTSTATUS BCryptGenRandom(void* algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) override;
};

}  // namespace halcor_common::crypto_provider::detail
