// Digests of data with the platform's CryptoAPI: SHA-256 or SHA-1 of a byte
// vector or of the whole content of an I/O object, read in 1 MiB chunks.
// Every failure is an exception: windows_helpers::WindowsErrorException for a
// failed platform call, oru::CheckFailedException for an unknown algorithm,
// oru::CheckResultFailedException for a failed read of the I/O object. The
// hash object and the provider context are released on every path.
//
// Threading: no state; any thread.
#pragma once

#include <cstdint>

#include "runtime/io.h"
#include "runtime/vector.h"
#include "win32/security/crypt_hash.h"

namespace halcor_common::hash {

using ByteVector = oru::vector_t<uint8_t>;

// The hash algorithms of the digest operations.
inline constexpr uint32_t kSha256 = 1;
inline constexpr uint32_t kSha1 = 2;

inline constexpr const char* kCryptoApiHasherSource = "halcor_common/libs/hasher/source/crypto_api_hasher_impl";

// The platform's algorithm id; oru::CheckFailedException "Unknown hash
// algorithm: <value>" for another value.
win32::ALG_ID HashAgorithmToAlgId(uint32_t algorithm);

class ICryptoApiHasher {
 public:
  virtual ~ICryptoApiHasher() = default;
  // The digest of the bytes (of no data for an empty vector).
  virtual ByteVector HashData(const ByteVector& data, uint32_t algorithm) const = 0;
  // The digest of the object's whole content into `hash`; nothing happens
  // without an object. A read that gives fewer bytes than asked is hashed as
  // it came and reading goes on; one that gives none before the end throws
  // "Failed to Read".
  virtual void HashStream(oru::IIO* io, uint32_t algorithm, ByteVector& hash) const = 0;
};

class CryptoApiHasher final : public ICryptoApiHasher {
 public:
  CryptoApiHasher() = default;
  CryptoApiHasher(const CryptoApiHasher&) = delete;
  CryptoApiHasher& operator=(const CryptoApiHasher&) = delete;

  ByteVector HashData(const ByteVector& data, uint32_t algorithm) const override;
  void HashStream(oru::IIO* io, uint32_t algorithm, ByteVector& hash) const override;

  // The MD5 digest (RFC 1321) of the bytes, with the same set-up and
  // failures; what the salted password texts start from.
  ByteVector Md5(const ByteVector& data) const;
};

}  // namespace halcor_common::hash
