// The crypto facade: the one way into the platform's cryptography (CNG
// algorithm providers, keys, hashes, properties, encryption, random bytes)
// and its data protection. Offered by class id; the host's locator also
// answers ISafeCryptoAPI for class id 0 from one shared object.
//
// Every operation returns a result code and never throws: refused arguments
// 0x80000046, a failed platform call the code mapped from its status, a
// value outside an enumeration 0x80000072, no memory 0x80000041. Calls on one
// object are serialised by its lock; any thread may call. Handles are the
// platform's opaque values, owned by the caller, who gives each back
// (CloseAlgorithmProvider, DestroyKey, DestroyHash); key and hash objects are
// the caller's byte vectors and must outlive their handles. Output vectors
// are resized by the operation; on failure they keep what they had, except
// where an operation says it resizes first.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace halcor_common::crypto_provider {

inline constexpr oru::clsid_t kSafeCryptoApiClassId = 0xBDA671CD;

using ByteVector = oru::vector_t<uint8_t>;
// The platform's pointer-sized handles, passed through unchanged.
using ProviderHandle = void*;
using KeyHandle = void*;
using HashHandle = void*;

enum class AlgorithmType : uint32_t { Rsa = 0, Aes = 1, Sha1 = 2, Sha256 = 3, Rng = 4 };

// RSA key pairs to generate. RSA1024 stays for the keys that exist (they
// import and work) but makes no new pair: 1024 bits are too weak for a new
// key.
enum class asymmetricKeyAlgId : uint32_t { RSA1024 = 0, RSA3072 = 1 };

// Key and provider properties. AlgorithmName and ChainingMode travel as the
// 4-byte value of AlgorithmType or ChainingModeType, lengths as 4-byte
// little-endian words, Iv as its bytes.
enum class KeyParamType : uint32_t { BlockLength = 0, AlgorithmName = 1, Iv = 2, ChainingMode = 3, ObjectLength = 4 };

enum class ChainingModeType : uint32_t { None = 0, Ecb = 1, Cbc = 2 };

enum class HashParamType : uint32_t { HashDigestLength = 0, HashBlockLength = 1, ObjectLength = 2 };

enum class KeyPairBlobType : uint32_t { Public = 0, Private = 1, Opaque = 2 };

enum class KeyExportType : uint32_t { Opaque = 0, KeyData = 1 };

// None: block padding for AES, none for RSA; Pkcs1: PKCS #1 v1.5 (11 bytes
// per block); Oaep: OAEP with SHA-1 (66 bytes per block).
enum class PaddingType : uint32_t { None = 0, Pkcs1 = 1, Oaep = 2 };

struct ISafeCryptoAPI : oru::IObject {
  static constexpr oru::iid_t iid = 0xEEE14441;

  // Resizes `key_object` to `key_object_length` (new bytes zero) before the
  // call.
  virtual oru::result_t GenerateSymmetricKeyFromData(ProviderHandle provider, const ByteVector& key_material,
                                                     uint32_t key_object_length, uint32_t flags, ByteVector& key_object,
                                                     KeyHandle* key) = 0;  // slot 3
  // Usable once finalised.
  virtual oru::result_t GenerateKeyPair(ProviderHandle provider, asymmetricKeyAlgId algorithm, uint32_t flags,
                                        KeyHandle* key) = 0;                 // slot 4
  virtual oru::result_t FinalizeKeyPair(KeyHandle key, uint32_t flags) = 0;  // slot 5
  virtual oru::result_t DestroyKey(KeyHandle key) = 0;                       // slot 6
  virtual oru::result_t ImportKeyPairToProvider(ProviderHandle provider, const ByteVector& blob,
                                                KeyPairBlobType blob_type, uint32_t flags,
                                                KeyHandle* key) = 0;  // slot 7
  virtual oru::result_t ExportKey(KeyHandle key, KeyHandle protection_key, KeyExportType export_type, uint32_t flags,
                                  ByteVector& blob) = 0;  // slot 8
  virtual oru::result_t ExportKeyPair(KeyHandle key, KeyHandle protection_key, KeyPairBlobType blob_type,
                                      uint32_t flags, ByteVector& blob) = 0;  // slot 9
  // Resizes `hash_object` before the call.
  virtual oru::result_t CreateHash(ProviderHandle provider, uint32_t hash_object_length, uint32_t flags,
                                   ByteVector& hash_object, HashHandle* hash) = 0;  // slot 10
  virtual oru::result_t GetProviderHashParam(ProviderHandle provider, HashParamType param, uint32_t flags,
                                             ByteVector& value) = 0;  // slot 11
  // Resizes `digest` to `digest_size` before the call; the hash then takes
  // no more data.
  virtual oru::result_t GetHashValue(HashHandle hash, uint32_t digest_size, ByteVector& digest) = 0;  // slot 12
  // `handle`: a key or a provider.
  virtual oru::result_t GetKeyParam(void* handle, KeyParamType param, ByteVector& value,
                                    uint32_t flags) = 0;  // slot 13
  // Iv and ObjectLength are refused.
  virtual oru::result_t SetProviderParam(ProviderHandle provider, KeyParamType param, const ByteVector& value,
                                         uint32_t flags) = 0;  // slot 14
  // ObjectLength is refused; before Windows 8 everything but Iv is.
  virtual oru::result_t SetKeyParam(KeyHandle key, KeyParamType param, const ByteVector& value,
                                    uint32_t flags) = 0;                                        // slot 15
  virtual oru::result_t HashData(HashHandle hash, const ByteVector& data, uint32_t flags) = 0;  // slot 16
  virtual oru::result_t DestroyHash(HashHandle hash) = 0;                                       // slot 17
  // Data in pieces that fit one block of the key (RSA keys, ECB keys).
  virtual oru::result_t EncryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                         ByteVector& result) = 0;  // slot 18
  virtual oru::result_t DecryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                         ByteVector& result) = 0;  // slot 19
  // The whole data in one call on a copy of the key, so every call starts
  // from the key's IV and leaves the key as it was (CBC keys). Equal
  // plaintexts give equal ciphertexts: a caller that needs otherwise sets a
  // fresh IV.
  virtual oru::result_t EncryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                          ByteVector& result) = 0;  // slot 20
  virtual oru::result_t DecryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                          ByteVector& result) = 0;  // slot 21
  // The output is replaced only after the platform succeeded.
  virtual oru::result_t GenerateRandom(ProviderHandle provider, uint32_t size, uint32_t flags,
                                       ByteVector& random) = 0;  // slot 22
  // `implementation`: null or the primitive provider's name.
  virtual oru::result_t OpenAlgorithmProvider(AlgorithmType algorithm, const char16_t* implementation, uint32_t flags,
                                              ProviderHandle* provider) = 0;  // slot 23
  virtual oru::result_t CloseAlgorithmProvider(ProviderHandle provider) = 0;  // slot 24
  // Binds data to the calling thread's user, or to the machine (flag 0x4),
  // with the caller's entropy. The output must not share storage with the
  // data or the entropy (0x80000046).
  virtual oru::result_t ProtectData(const ByteVector& data, const ByteVector& entropy, uint32_t flags,
                                    ByteVector& protected_data) = 0;  // slot 25
  virtual oru::result_t UnprotectData(const ByteVector& protected_data, const ByteVector& entropy, uint32_t flags,
                                      ByteVector& data) = 0;  // slot 26

 protected:
  ~ISafeCryptoAPI() = default;
};

}  // namespace halcor_common::crypto_provider
