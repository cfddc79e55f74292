/*
 * Computes MD5, SHA-1 and SHA-256 digests through the Windows CryptoAPI, over a byte vector or a
 * whole stream read in pieces. Each digest gets its own session, which acquires a provider
 * context, creates a hash object in it, takes the data in order and gives the value at the end.
 * Failures leave as exceptions, and the session's handles are released on the way.
 */
#include "platform_utils/crypto_api_hasher.h"

#include <string>

#include "runtime/exception.h"
#include "win32/system/last_error.h"
#include "win32/system/version.h"

namespace halcor_common::hash {
namespace {

constexpr const char* kSource = kCryptoApiHasherSource;
// 1 MiB, which bounds the buffer whatever the stream's size: with full reads, 2.5 MiB arrive as 1,
// 1 and 0.5 MiB.
constexpr uint32_t kChunk = 0x100000;
constexpr oru::result_t kInvalidSize = static_cast<oru::result_t>(0x8000005C);

// A failed platform call: the error, the call's text and what it was for.
[[noreturn]] void ThrowWindowsError(uint32_t error, const char* expression, uint32_t line, const std::u16string& what) {
  windows_helpers::WindowsErrorException e(kSource, line, error, expression);
  std::u16string message = what;
  message.append(u": ");
  message.append(e.message().data(), e.message().size());
  // Replaces only the text, so that the purpose comes first and the exception's own message after
  // the colon.
  e.SetMessageFromRange(message.data(), static_cast<uint32_t>(message.size()));
  throw e;
}

const char16_t* ProviderName() {
  win32::OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Major versions below 5 and version 5.1 (Windows XP) get the XP name. Others, 5.0 and 5.2 among
  // them, get the plain one, as does a failed version query.
  if (win32::GetVersionExW(&version) &&
      (version.dwMajorVersion < 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 1)))
    return win32::MS_ENH_RSA_AES_PROV_XP_W;
  return win32::MS_ENH_RSA_AES_PROV_W;
}

// Handles released when they go, also when the session's construction throws.
struct ProviderHandle {
  win32::HCRYPTPROV value = 0;
  ~ProviderHandle() {
    if (value != 0) win32::CryptReleaseContext(value, 0);
  }
};
struct HashHandle {
  win32::HCRYPTHASH value = 0;
  ~HashHandle() {
    if (value != 0) win32::CryptDestroyHash(value);
  }
};

// A provider context and one hash object of it, released in reverse.
class HashSession {
 public:
  explicit HashSession(win32::ALG_ID algorithm) {
    Acquire();
    if (!win32::CryptCreateHash(m_provider.value, algorithm, 0, 0, &m_hash.value)) {
      ThrowWindowsError(win32::GetLastError(),
                        "::CryptCreateHash(cryptProv, HashAgorithmToAlgId(algoType), 0, 0, &hHash)", 67,
                        u"Failed to create crypto hash object");
    }
    if (m_hash.value == 0) {
      ThrowWindowsError(win32::GetLastError(), "!!hashDescr.get()", 105, u"Failed to create crypto hash object");
    }
  }
  ~HashSession() = default;
  HashSession(const HashSession&) = delete;
  HashSession& operator=(const HashSession&) = delete;

  void Add(const uint8_t* data, uint32_t size) {
    // Nothing to add for empty input; a session that was given no data still yields the digest of
    // the empty message.
    if (size == 0) return;
    if (!win32::CryptHashData(m_hash.value, data, size, 0)) {
      ThrowWindowsError(win32::GetLastError(), "::CryptHashData(hashHandle, data.data(), data.size(), 0)", 113,
                        u"Failed to get hash data");
    }
  }

  // Asks for the length with a null buffer, then fetches the value. Fetching it finishes the hash
  // object, so no data can be added afterwards. `algorithm` serves only the error text.
  ByteVector Value(uint32_t algorithm) {
    win32::DWORD length = 0;
    const bool sized = win32::CryptGetHashParam(m_hash.value, win32::HP_HASHVAL, nullptr, &length, 0);
    // An answer of "more data" still delivers the length, so it does not count as a failure.
    if ((!sized && win32::GetLastError() != win32::kErrorMoreData) || length == 0) {
      const std::u16string what = u"Can't get hash length for algorithm = " + Decimal(algorithm);
      ThrowWindowsError(win32::GetLastError(), "0", 122, what);
    }
    ByteVector hash;
    hash.resize(length);
    if (!win32::CryptGetHashParam(m_hash.value, win32::HP_HASHVAL, hash.data(), &length, 0)) {
      ThrowWindowsError(win32::GetLastError(), "::CryptGetHashParam(hashHandle, 0x0002, hash.data(), &hashLength, 0)",
                        125, u"Failed to crypt hash data");
    }
    hash.resize(length);
    return hash;
  }

 private:
  static std::u16string Decimal(uint32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  }

  void Acquire() {
    const char16_t* name = ProviderName();
    // CRYPT_VERIFYCONTEXT asks for a context without a stored key container, as hashing uses no
    // persistent keys.
    if (!win32::CryptAcquireContextW(&m_provider.value, nullptr, name, win32::PROV_RSA_AES,
                                     win32::CRYPT_VERIFYCONTEXT)) {
      // Back to the value that means no handle, so the destructor has nothing to release.
      m_provider.value = 0;
      const win32::DWORD error = win32::GetLastError();
      // Only a missing key container leads to the second attempt, which creates one; other errors
      // are final.
      if (error != win32::NTE_BAD_KEYSET) {
        ThrowWindowsError(error, "0", 41, u"Failed to acquire crypto service provider context");
      }
      if (!win32::CryptAcquireContextW(&m_provider.value, nullptr, name, win32::PROV_RSA_AES, win32::CRYPT_NEWKEYSET)) {
        m_provider.value = 0;
        ThrowWindowsError(win32::GetLastError(),
                          "::CryptAcquireContextW(&cryptProv, 0, szProv, dwProvType, 0x00000008)", 36,
                          u"Failed to acquire crypto service provider context");
      }
    }
    if (m_provider.value == 0) {
      ThrowWindowsError(win32::GetLastError(), "!!cryptoProviderDescr", 102,
                        u"Failed to acquire crypto service provider context");
    }
  }

  ProviderHandle m_provider;  // before the hash, so released after it
  HashHandle m_hash;
};

ByteVector Digest(const ByteVector& data, win32::ALG_ID algorithm, uint32_t value) {
  HashSession session(algorithm);
  session.Add(data.data(), static_cast<uint32_t>(data.size()));
  return session.Value(value);
}

}  // namespace

// Knows just two of the caller's numbers and throws for the rest. MD5 is not reachable this way,
// only through Md5(), which passes its Windows identifier directly.
win32::ALG_ID HashAgorithmToAlgId(uint32_t algorithm) {
  if (algorithm == kSha256) return win32::CALG_SHA_256;
  if (algorithm == kSha1) return win32::CALG_SHA1;
  const std::string digits = std::to_string(algorithm);
  std::u16string message = u"Unknown hash algorithm: ";
  message.append(digits.begin(), digits.end());
  throw oru::CheckFailedException(kSource, 57, oru::string16_t(message.data(), message.size()));
}

ByteVector CryptoApiHasher::HashData(const ByteVector& data, uint32_t algorithm) const {
  return Digest(data, HashAgorithmToAlgId(algorithm), algorithm);
}

ByteVector CryptoApiHasher::Md5(const ByteVector& data) const { return Digest(data, win32::CALG_MD5, 0); }

void CryptoApiHasher::HashStream(oru::IIO* io, uint32_t algorithm, ByteVector& hash) const {
  // Without a stream the call returns quietly and `hash` keeps its old content.
  if (io == nullptr) return;
  uint64_t size = 0;
  oru::result_t rc = io->GetSize(&size);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 158, rc, oru::string16_t(u"Failed to get data size"));
  uint64_t position = 0;
  // Rewinds first, so the digest covers the stream from its start wherever the caller had left it.
  rc = io->Seek(oru::IIO::kFromStart, 0, &position);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 161, rc, oru::string16_t(u"io->Seek failed"));

  const win32::ALG_ID id = HashAgorithmToAlgId(algorithm);
  HashSession session(id);
  ByteVector buffer;
  uint64_t remaining = size;
  // An empty stream skips the loop and gives the digest of no data. The size was taken once at the
  // start, so bytes appended later are not hashed.
  while (remaining > 0) {
    const uint32_t chunk = remaining < kChunk ? static_cast<uint32_t>(remaining) : kChunk;
    buffer.resize(chunk);
    uint32_t read = 0;
    rc = io->Read(buffer.data(), chunk, &read);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, 175, rc, oru::string16_t(u"Failed to Read"));
    // Only what was read counts: a short read is no end, none at all is.
    if (read == 0 || read > chunk)
      throw oru::CheckResultFailedException(kSource, 175, kInvalidSize, oru::string16_t(u"Failed to Read"));
    session.Add(buffer.data(), read);
    // Cannot wrap below 0: `read` is at most `chunk`, and `chunk` at most `remaining`.
    remaining -= read;
  }
  // Assigned only after the whole stream went in, so an exception above leaves the caller's `hash`
  // unchanged.
  hash = session.Value(algorithm);
}

}  // namespace halcor_common::hash
