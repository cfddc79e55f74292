// The CNG primitives the library uses, over OpenSSL's libcrypto: algorithm
// providers for "RSA", "AES", "SHA1", "SHA256" and "RNG", keys, hashes, their
// properties, encryption and random bytes. Every call answers an NTSTATUS.
//
// Handles are pointer-sized values of this layer, never reused; a handle that
// is unknown, already closed or of the wrong kind gives STATUS_INVALID_HANDLE.
// The implementation is null or the primitive provider's name; another name
// or algorithm gives STATUS_NOT_FOUND.
//
// Properties carry CNG's value forms: lengths as 4-byte little-endian words,
// names as UTF-16 with their zero. "BlockLength" (AES 16; an RSA key: its
// modulus bytes), "ObjectLength" (AES keys, hash objects), "AlgorithmName",
// "ChainingMode" (AES; CBC by default; a provider's mode is copied to the keys
// made from it afterwards), "IV" (an AES key's chaining value, 16 bytes),
// "HashDigestLength" (20, 32) and "HashBlockLength" (64); any other property
// gives STATUS_NOT_SUPPORTED. Reads follow the two-call protocol: no buffer
// gives the length, a short one STATUS_BUFFER_TOO_SMALL with the needed
// length. A key or hash object shorter than "ObjectLength" gives
// STATUS_BUFFER_TOO_SMALL too; none at all (null, 0) is allowed.
//
// A CBC key keeps its chaining value: a call without an IV continues from it,
// a call with one starts from it and writes the last block back into it, and
// BCryptDuplicateKey copies it. RSA pairs from BCryptGenerateKeyPair are
// usable once finalised. Key blobs: "RSAPUBLICBLOB" and "RSAPRIVATEBLOB" in
// CNG's published layout (BCRYPT_RSAKEY_BLOB, then big-endian exponent,
// modulus and, for private blobs, the two primes), "KeyDataBlob" (AES: the
// header, then the secret) and "OpaqueKeyBlob", this layer's own.
//
// Threading: every call is thread-safe; calls on one key are serialised. Every
// call can be made to fail on demand (call_faults.h) under its CNG name, with
// the injected error as its status.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ULONG = uint32_t;
using NTSTATUS = LONG;
using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_KEY_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;

inline constexpr NTSTATUS MakeStatus(uint32_t value) { return static_cast<NTSTATUS>(value); }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = MakeStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = MakeStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_NOT_FOUND = MakeStatus(0xC0000225);

// Algorithms and the implementation.
inline constexpr const char16_t* BCRYPT_RSA_ALGORITHM = u"RSA";
inline constexpr const char16_t* BCRYPT_AES_ALGORITHM = u"AES";
inline constexpr const char16_t* BCRYPT_SHA1_ALGORITHM = u"SHA1";
inline constexpr const char16_t* BCRYPT_SHA256_ALGORITHM = u"SHA256";
inline constexpr const char16_t* BCRYPT_RNG_ALGORITHM = u"RNG";
inline constexpr const char16_t* MS_PRIMITIVE_PROVIDER = u"Microsoft Primitive Provider";

// Properties.
inline constexpr const char16_t* BCRYPT_BLOCK_LENGTH = u"BlockLength";
inline constexpr const char16_t* BCRYPT_OBJECT_LENGTH = u"ObjectLength";
inline constexpr const char16_t* BCRYPT_ALGORITHM_NAME = u"AlgorithmName";
inline constexpr const char16_t* BCRYPT_CHAINING_MODE = u"ChainingMode";
inline constexpr const char16_t* BCRYPT_INITIALIZATION_VECTOR = u"IV";
inline constexpr const char16_t* BCRYPT_HASH_LENGTH = u"HashDigestLength";
inline constexpr const char16_t* BCRYPT_HASH_BLOCK_LENGTH = u"HashBlockLength";
inline constexpr const char16_t* BCRYPT_CHAIN_MODE_CBC = u"ChainingModeCBC";
inline constexpr const char16_t* BCRYPT_CHAIN_MODE_ECB = u"ChainingModeECB";

// Blob types.
inline constexpr const char16_t* BCRYPT_RSAPUBLIC_BLOB = u"RSAPUBLICBLOB";
inline constexpr const char16_t* BCRYPT_RSAPRIVATE_BLOB = u"RSAPRIVATEBLOB";
inline constexpr const char16_t* BCRYPT_KEY_DATA_BLOB = u"KeyDataBlob";
inline constexpr const char16_t* BCRYPT_OPAQUE_KEY_BLOB = u"OpaqueKeyBlob";

// Flags of the encryption calls: 0x1 is PKCS#7 block padding for AES and no
// padding for RSA.
inline constexpr ULONG BCRYPT_BLOCK_PADDING = 0x1;
inline constexpr ULONG BCRYPT_PAD_NONE = 0x1;
inline constexpr ULONG BCRYPT_PAD_PKCS1 = 0x2;
inline constexpr ULONG BCRYPT_PAD_OAEP = 0x4;
// BCryptGenRandom without a provider handle.
inline constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x2;

// For BCRYPT_PAD_OAEP: the hash ("SHA1" or "SHA256", used for the mask too)
// and the label.
struct BCRYPT_OAEP_PADDING_INFO {
  const char16_t* pszAlgId;
  BYTE* pbLabel;
  ULONG cbLabel;
};

inline constexpr ULONG BCRYPT_RSAPUBLIC_MAGIC = 0x31415352;
inline constexpr ULONG BCRYPT_RSAPRIVATE_MAGIC = 0x32415352;

// Followed by the public exponent, the modulus and (private blobs) prime 1 and
// prime 2, each big-endian of the given byte count.
struct BCRYPT_RSAKEY_BLOB {
  ULONG Magic;
  ULONG BitLength;
  ULONG cbPublicExp;
  ULONG cbModulus;
  ULONG cbPrime1;
  ULONG cbPrime2;
};

inline constexpr ULONG BCRYPT_KEY_DATA_BLOB_MAGIC = 0x4D42444B;
inline constexpr ULONG BCRYPT_KEY_DATA_BLOB_VERSION1 = 1;

// Followed by cbKeyData bytes of the key.
struct BCRYPT_KEY_DATA_BLOB_HEADER {
  ULONG dwMagic;
  ULONG dwVersion;
  ULONG cbKeyData;
};

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, const char16_t* algorithm_id,
                                     const char16_t* implementation, ULONG flags) noexcept;
// Keys and hashes made from the provider stay usable after it is closed.
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) noexcept;
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, const char16_t* property, BYTE* output, ULONG output_size,
                           ULONG* result, ULONG flags) noexcept;
// "ChainingMode" on an AES provider or key (CBC or ECB), "IV" on an AES key
// (16 bytes); others STATUS_NOT_SUPPORTED.
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, const char16_t* property, const BYTE* input, ULONG input_size,
                           ULONG flags) noexcept;
// An AES key of a 16, 24 or 32-byte secret (else STATUS_INVALID_PARAMETER),
// in the provider's chaining mode, its chaining value zero.
NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, BYTE* key_object,
                                    ULONG key_object_size, const BYTE* secret, ULONG secret_size, ULONG flags) noexcept;
// An RSA pair of `bits` (512 to 16384, a multiple of 64), made when finalised.
NTSTATUS BCryptGenerateKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, ULONG bits, ULONG flags) noexcept;
NTSTATUS BCryptImportKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE import_key, const char16_t* blob_type,
                             BCRYPT_KEY_HANDLE* key, const BYTE* input, ULONG input_size, ULONG flags) noexcept;
NTSTATUS BCryptDuplicateKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE* copy, BYTE* key_object, ULONG key_object_size,
                            ULONG flags) noexcept;
NTSTATUS BCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE key, ULONG flags) noexcept;
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) noexcept;
// A failed decryption (wrong key, damaged data, bad padding) gives
// STATUS_INVALID_PARAMETER; data that is no whole number of blocks where it
// must be, STATUS_INVALID_BUFFER_SIZE.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                       ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) noexcept;
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                       ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) noexcept;
// Only without an export key.
NTSTATUS BCryptExportKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE export_key, const char16_t* blob_type, BYTE* output,
                         ULONG output_size, ULONG* result, ULONG flags) noexcept;
// Plain hashes only: a secret gives STATUS_INVALID_PARAMETER.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, BYTE* hash_object,
                          ULONG hash_object_size, const BYTE* secret, ULONG secret_size, ULONG flags) noexcept;
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, const BYTE* input, ULONG input_size, ULONG flags) noexcept;
// `output_size` must be the digest length; the hash takes no more data after.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, BYTE* output, ULONG output_size, ULONG flags) noexcept;
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) noexcept;
// From an "RNG" provider, or with BCRYPT_USE_SYSTEM_PREFERRED_RNG and no
// provider.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) noexcept;

// Test seams: the "ObjectLength" of an algorithm's keys or hashes ("AES",
// "SHA1", "SHA256"), for objects made afterwards; and back to the defaults.
void SetCngObjectLength(const char16_t* algorithm_id, ULONG bytes) noexcept;
void ResetCngObjectLengths() noexcept;

}  // namespace win32

#pragma GCC visibility pop
