/*
 * Passes each CNG call straight to the platform layer's function of the same name and hands back
 * its status. Nothing is checked, retried or traced here, so a failing status reaches the caller
 * as it is. The type aliases repeat the class's own because a return type written before
 * CngWrapper:: is looked up outside the class. Handles and buffers stay the caller's to manage.
 */
#include "security/cng_wrapper.h"

namespace halcor_common::crypto_provider::detail {

using NTSTATUS = CngWrapper::NTSTATUS;
using ULONG = CngWrapper::ULONG;
using BYTE = CngWrapper::BYTE;

NTSTATUS CngWrapper::BCryptOpenAlgorithmProvider(void** algorithm, const char16_t* algorithm_id,
                                                 const char16_t* implementation, ULONG flags) {
  // The win32:: qualifier is essential, here and in the other members: the bare name would find
  // the member itself and recurse without end.
  return win32::BCryptOpenAlgorithmProvider(algorithm, algorithm_id, implementation, flags);
}

NTSTATUS CngWrapper::BCryptCloseAlgorithmProvider(void* algorithm, ULONG flags) {
  return win32::BCryptCloseAlgorithmProvider(algorithm, flags);
}

// With a null output CNG only reports the needed size through result, so a null has to pass
// through as it is.
NTSTATUS CngWrapper::BCryptGetProperty(void* object, const char16_t* property, BYTE* output, ULONG output_size,
                                       ULONG* result, ULONG flags) {
  return win32::BCryptGetProperty(object, property, output, output_size, result, flags);
}

NTSTATUS CngWrapper::BCryptSetProperty(void* object, const char16_t* property, const BYTE* input, ULONG input_size,
                                       ULONG flags) {
  return win32::BCryptSetProperty(object, property, input, input_size, flags);
}

// CNG builds the key inside key_object when one is given, so that buffer has to outlive the key;
// CryptoKeyBaseImpl holds the two together.
NTSTATUS CngWrapper::BCryptGenerateSymmetricKey(void* algorithm, void** key, BYTE* key_object, ULONG key_object_size,
                                                const BYTE* secret, ULONG secret_size, ULONG flags) {
  return win32::BCryptGenerateSymmetricKey(algorithm, key, key_object, key_object_size, secret, secret_size, flags);
}

// The new pair cannot be used until BCryptFinalizeKeyPair has run on it; its properties are set
// between the two calls.
NTSTATUS CngWrapper::BCryptGenerateKeyPair(void* algorithm, void** key, ULONG bits, ULONG flags) {
  return win32::BCryptGenerateKeyPair(algorithm, key, bits, flags);
}

NTSTATUS CngWrapper::BCryptImportKeyPair(void* algorithm, void* import_key, const char16_t* blob_type, void** key,
                                         const BYTE* input, ULONG input_size, ULONG flags) {
  return win32::BCryptImportKeyPair(algorithm, import_key, blob_type, key, input, input_size, flags);
}

NTSTATUS CngWrapper::BCryptDuplicateKey(void* key, void** copy, BYTE* key_object, ULONG key_object_size, ULONG flags) {
  return win32::BCryptDuplicateKey(key, copy, key_object, key_object_size, flags);
}

NTSTATUS CngWrapper::BCryptFinalizeKeyPair(void* key, ULONG flags) { return win32::BCryptFinalizeKeyPair(key, flags); }

NTSTATUS CngWrapper::BCryptDestroyKey(void* key) { return win32::BCryptDestroyKey(key); }

// iv is not const because CNG writes the chaining state back into it, so a caller that needs the
// original vector again passes a copy.
NTSTATUS CngWrapper::BCryptEncrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                                   ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  return win32::BCryptEncrypt(key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS CngWrapper::BCryptDecrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                                   ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  return win32::BCryptDecrypt(key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS CngWrapper::BCryptExportKey(void* key, void* export_key, const char16_t* blob_type, BYTE* output,
                                     ULONG output_size, ULONG* result, ULONG flags) {
  return win32::BCryptExportKey(key, export_key, blob_type, output, output_size, result, flags);
}

NTSTATUS CngWrapper::BCryptCreateHash(void* algorithm, void** hash, BYTE* hash_object, ULONG hash_object_size,
                                      const BYTE* secret, ULONG secret_size, ULONG flags) {
  return win32::BCryptCreateHash(algorithm, hash, hash_object, hash_object_size, secret, secret_size, flags);
}

NTSTATUS CngWrapper::BCryptHashData(void* hash, const BYTE* input, ULONG input_size, ULONG flags) {
  return win32::BCryptHashData(hash, input, input_size, flags);
}

// Ends the computation: unless the hash was created as reusable, it takes no more data and can
// only be destroyed. output_size has to be the exact digest length, for example 32 for SHA-256.
NTSTATUS CngWrapper::BCryptFinishHash(void* hash, BYTE* output, ULONG output_size, ULONG flags) {
  return win32::BCryptFinishHash(hash, output, output_size, flags);
}

NTSTATUS CngWrapper::BCryptDestroyHash(void* hash) { return win32::BCryptDestroyHash(hash); }

NTSTATUS CngWrapper::BCryptGenRandom(void* algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) {
  return win32::BCryptGenRandom(algorithm, buffer, buffer_size, flags);
}

}  // namespace halcor_common::crypto_provider::detail
