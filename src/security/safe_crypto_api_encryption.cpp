// The facade's block and stream encryption, on the chunk engine.
#include <cstring>

#include "runtime/boundary.h"
#include "runtime/trace_stream.h"
#include "runtime/wide_string_formatter.h"
#include "security/chunks.h"
#include "security/cng_texts.h"
#include "security/crypto_failures.h"
#include "security/safe_crypto_api_proxy.h"

namespace halcor_common::crypto_provider {
namespace {

using chunks::SecureChunk;
using native_api_wrappers::ICNG;
using win32::NTSTATUS;
using win32::ULONG;

constexpr const char* kSource = "security/safe_crypto_api_encryption.cpp";
constexpr const char* kEncryptExpression = "(res == ((NTSTATUS)0xC0000023L)) || (res == ((NTSTATUS)0x00000000L))";
constexpr uint32_t kWholeData = 0xFFFFFFFF;
constexpr uint32_t kStreamKeyObjectSize = 1236;
constexpr uint8_t kStreamKeyObjectFill = 0xA5;

void Check(bool condition, uint32_t line) { oru::Check(condition, kSource, line); }

// The OAEP information of one chunk call: SHA-1 and the label "MV_OAEP_LBL"
// with its zero byte.
struct OaepInfo {
  OaepInfo() noexcept {
    std::memcpy(label, "MV_OAEP_LBL", sizeof label);
    info.pszAlgId = u"SHA1";
    info.pbLabel = label;
    info.cbLabel = sizeof label;
  }
  OaepInfo(const OaepInfo&) = delete;
  OaepInfo& operator=(const OaepInfo&) = delete;

  win32::BYTE label[12];
  win32::BCRYPT_OAEP_PADDING_INFO info;
};

// One chunk through BCryptEncrypt or BCryptDecrypt, in place, the output
// grown as the platform asks.
void CryptChunk(bool encrypt, ICNG* cng, void* key, PaddingType padding, uint32_t flags, SecureChunk& chunk) {
  Check(!chunk.empty(), __LINE__);
  const cng_texts::Padding mode = cng_texts::PaddingOf(padding);
  OaepInfo oaep;
  void* padding_info = mode.oaep ? &oaep.info : nullptr;
  flags |= mode.flag;
  SecureChunk output = chunk.Copy();
  ULONG length = 0;
  for (;;) {
    const NTSTATUS res = encrypt ? cng->BCryptEncrypt(key, chunk.begin(), chunk.size(), padding_info, nullptr, 0,
                                                      output.data(), output.size(), &length, flags)
                                 : cng->BCryptDecrypt(key, chunk.begin(), chunk.size(), padding_info, nullptr, 0,
                                                      output.data(), output.size(), &length, flags);
    // A "too small" that asks for no more would never end.
    if (res == win32::STATUS_BUFFER_TOO_SMALL && length > output.size()) {
      output.Resize(length);
      continue;
    }
    if (res == win32::STATUS_SUCCESS) break;
    if (encrypt) failures::ThrowWindowsError(static_cast<uint32_t>(res), kEncryptExpression, kSource, __LINE__);
    oru::string16_t message(u"BCryptDecrypt failed. NTSTATUS: ");
    oru::detail::WideStringFormatter f(message);
    f << static_cast<int32_t>(res);
    throw oru::CheckFailedException(kSource, __LINE__, static_cast<oru::string16_t&&>(message));
  }
  Check(length != 0, __LINE__);
  output.Resize(length);
  chunk = std::move(output);
}

// Destroys a key copy when it goes; a failure is traced and otherwise ignored.
class ScopedCngKey {
 public:
  ScopedCngKey(oru::ITracer* tracer, ICNG* cng, void* key) noexcept : m_tracer(tracer), m_cng(cng), m_key(key) {}
  ScopedCngKey(const ScopedCngKey&) = delete;
  ScopedCngKey& operator=(const ScopedCngKey&) = delete;
  ~ScopedCngKey() {
    if (m_cng->BCryptDestroyKey(m_key) == win32::STATUS_SUCCESS) return;
    const uint64_t handle = reinterpret_cast<uintptr_t>(m_key);
    ORU_TRACE(m_tracer, 300, << ZTR_CRYPTO_CONTEXT("CreateScopedCngKey") << "Failed to delete key handle=0x" << std::hex
                             << handle);
  }

 private:
  oru::ITracer* m_tracer;
  ICNG* m_cng;
  void* m_key;
};

ScopedCngKey CreateScopedCngKey(oru::ITracer* tracer, ICNG* cng, void* key) noexcept {
  return ScopedCngKey(tracer, cng, key);
}

// Grows `buffer` to `size` bytes, the new ones zero; the old block is cleared
// before it goes.
void GrowZeroed(ByteVector& buffer, uint64_t size) {
  if (size > ByteVector::max_size()) throw std::length_error("key object");
  ByteVector grown(buffer.get_allocator());
  grown.reserve(size);
  grown.append(buffer.begin(), buffer.end());
  grown.resize(static_cast<uint32_t>(size));
  chunks::SecureClear(buffer);
  buffer.swap(grown);
}

}  // namespace

oru::result_t SafeCryptoAPIProxyImpl::EncryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data,
                                                       uint32_t flags, ByteVector& result) {
  constexpr const char* kContext = ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::EncryptBlockable");
  bool refused = false;
  const oru::result_t rc = Guarded(kContext, [&] {
    Lock lock(m_lock);
    const uint32_t block_length = ReadLength(key, u"BlockLength");
    const uint32_t padding_size = cng_texts::PaddingOf(padding).overhead;
    if (block_length <= padding_size) {
      refused = true;
      return 0;
    }
    ORU_TRACE(tracer(), 700, << kContext << "Encryption Started " << data.size() << "\t blockLength " << block_length);
    ICNG* cng = GetCng();
    chunks::ProcessInChunks(data, block_length - padding_size, result,
                            [&](SecureChunk& chunk) { CryptChunk(true, cng, key, padding, flags, chunk); });
    return 0;
  });
  // Traced once the lock is left.
  if (refused) return Refuse("blockLength > paddingSize", kSource, __LINE__);
  return rc;
}

oru::result_t SafeCryptoAPIProxyImpl::DecryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data,
                                                       uint32_t flags, ByteVector& result) {
  constexpr const char* kContext = ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::DecryptBlockable");
  return Guarded(kContext, [&] {
    Lock lock(m_lock);
    const uint32_t block_length = ReadLength(key, u"BlockLength");
    ORU_TRACE(tracer(), 700, << kContext << "Decryption Started " << data.size() << "\t blockLength " << block_length);
    ChainingModeType mode = ChainingModeType::None;
    try {
      ByteVector value;
      GetKeyParamImpl(key, KeyParamType::ChainingMode, value, 0);
      uint32_t word = 0;
      Check(value.size() == sizeof word, __LINE__);
      std::memcpy(&word, value.data(), sizeof word);
      mode = static_cast<ChainingModeType>(word);
    } catch (const oru::ResultCodeException& e) {
      // Keys without a chaining mode (RSA keys) cut by the block.
      if (e.result() != static_cast<oru::result_t>(0x80000042)) throw;
    }
    uint32_t chunk_size = 0;
    if (mode == ChainingModeType::None) {
      chunk_size = block_length;
    } else if (mode == ChainingModeType::Ecb) {
      chunk_size = data.size() >= 2ull * block_length ? 2 * block_length : block_length;
    } else {
      // CBC keys belong to the streamable pair.
      Check(false, __LINE__);
    }
    ICNG* cng = GetCng();
    chunks::ProcessInChunks(data, chunk_size, result,
                            [&](SecureChunk& chunk) { CryptChunk(false, cng, key, padding, flags, chunk); });
    return 0;
  });
}

void SafeCryptoAPIProxyImpl::ProcessStreamable(bool encrypt, KeyHandle key, PaddingType padding, const ByteVector& data,
                                               uint32_t flags, ByteVector& result) {
  ByteVector key_object;
  key_object.resize(kStreamKeyObjectSize);
  std::memset(key_object.data(), kStreamKeyObjectFill, key_object.size());
  try {
    ICNG* cng = GetCng();
    chunks::ProcessInChunks(data, kWholeData, result, [&](SecureChunk& chunk) {
      void* copy = nullptr;
      NTSTATUS res = cng->BCryptDuplicateKey(key, &copy, key_object.data(), key_object.size() / 2, 0);
      while (res == win32::STATUS_BUFFER_TOO_SMALL) {
        GrowZeroed(key_object, uint64_t{key_object.size()} * 1618 / 1000);
        res = cng->BCryptDuplicateKey(key, &copy, key_object.data(), key_object.size() / 2, 0);
      }
      failures::ThrowIfFailed(res, "res", kSource, __LINE__);
      const ScopedCngKey holder = CreateScopedCngKey(tracer(), cng, copy);
      CryptChunk(encrypt, cng, copy, padding, flags, chunk);
    });
  } catch (...) {
    chunks::SecureClear(key_object);
    throw;
  }
  chunks::SecureClear(key_object);
}

oru::result_t SafeCryptoAPIProxyImpl::EncryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data,
                                                        uint32_t flags, ByteVector& result) {
  constexpr const char* kContext = ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::EncryptStreamable");
  return Guarded(kContext, [&] {
    Lock lock(m_lock);
    ORU_TRACE(tracer(), 700, << kContext << "Streamable Encryption Started\t key=0x" << std::hex
                             << static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    ProcessStreamable(true, key, padding, data, flags, result);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::DecryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data,
                                                        uint32_t flags, ByteVector& result) {
  constexpr const char* kContext = ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::DecryptStreamable");
  return Guarded(kContext, [&] {
    Lock lock(m_lock);
    ORU_TRACE(tracer(), 700, << kContext << "Streamable Decryption Started\t key=0x" << std::hex
                             << static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    ProcessStreamable(false, key, padding, data, flags, result);
    return 0;
  });
}

}  // namespace halcor_common::crypto_provider
