// The facade's data protection, on the chunk engine: one platform call per
// data chunk, every copy cleared, every platform buffer cleared and given
// back with LocalFree.
#include "runtime/boundary.h"
#include "security/chunks.h"
#include "security/crypto_failures.h"
#include "security/safe_crypto_api_proxy.h"
#include "win32/security/acl.h"
#include "win32/security/secure_memory.h"
#include "win32/system/last_error.h"

namespace halcor_common::crypto_provider {
namespace {

using chunks::ChunkList;
using chunks::SecureChunk;

constexpr const char* kSource = "security/safe_crypto_api_protection.cpp";
constexpr uint32_t kWholeData = 0xFFFFFFFF;

// A blob the platform allocated: cleared and freed when it goes.
class OutputBlob {
 public:
  OutputBlob() noexcept = default;
  OutputBlob(const OutputBlob&) = delete;
  OutputBlob& operator=(const OutputBlob&) = delete;
  ~OutputBlob() {
    if (m_blob.pbData == nullptr) return;
    win32::SecureZeroMemory(m_blob.pbData, m_blob.cbData);
    win32::LocalFree(m_blob.pbData);
  }
  win32::DATA_BLOB& operator*() noexcept { return m_blob; }
  const win32::DATA_BLOB& Cref() const noexcept { return m_blob; }

 private:
  win32::DATA_BLOB m_blob{0, nullptr};
};

// Storage is shared only when both vectors hold some at the same address.
bool SharesStorage(const ByteVector& a, const ByteVector& b) { return a.data() != nullptr && a.data() == b.data(); }

}  // namespace

void SafeCryptoAPIProxyImpl::ProcessProtection(bool protect, const ByteVector& data, const ByteVector& entropy,
                                               uint32_t flags, ByteVector& out) {
  IDPAPI* dpapi = GetDpapi();
  auto func = [&](win32::DATA_BLOB& in, win32::DATA_BLOB& extra, win32::DATA_BLOB& result) {
    return protect ? dpapi->CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, flags, &result)
                   : dpapi->CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, flags, &result);
  };
  ChunkList data_chunks = chunks::SplitIntoChunks(data, kWholeData);
  ChunkList enthropyChunks = chunks::SplitIntoChunks(entropy, kWholeData);
  if (enthropyChunks.empty()) enthropyChunks.emplace_back();
  size_t enthropyIt = 0;
  ChunkList outputs;
  outputs.reserve(data_chunks.size());
  for (SecureChunk& dataChunk : data_chunks) {
    OutputBlob outChunk;
    if (func(dataChunk.Ref(), enthropyChunks[enthropyIt++ % enthropyChunks.size()].Ref(), *outChunk) == win32::kFalse) {
      failures::ThrowWindowsError(
          win32::GetLastError(),
          "func(dataChunk.Cref(), enthropyChunks[enthropyIt++ % enthropyChunks.size()].Cref(), *outChunk)", kSource,
          __LINE__);
    }
    const win32::DATA_BLOB& made = outChunk.Cref();
    outputs.emplace_back(made.pbData, made.pbData + made.cbData);
  }
  chunks::JoinIntoResult(outputs, out);
}

oru::result_t SafeCryptoAPIProxyImpl::ProtectData(const ByteVector& data, const ByteVector& entropy, uint32_t flags,
                                                  ByteVector& protected_data) {
  if (SharesStorage(data, protected_data)) return Refuse("data.begin() != outData.begin()", kSource, __LINE__);
  if (SharesStorage(entropy, protected_data)) return Refuse("enthropy.begin() != outData.begin()", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::ProtectData"), [&] {
    Lock lock(m_lock);
    ProcessProtection(true, data, entropy, flags, protected_data);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::UnprotectData(const ByteVector& protected_data, const ByteVector& entropy,
                                                    uint32_t flags, ByteVector& data) {
  if (SharesStorage(protected_data, data)) return Refuse("data.data() != outData.data()", kSource, __LINE__);
  if (SharesStorage(entropy, data)) return Refuse("enthropy.data() != outData.data()", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::UnprotectData"), [&] {
    Lock lock(m_lock);
    ProcessProtection(false, protected_data, entropy, flags, data);
    return 0;
  });
}

}  // namespace halcor_common::crypto_provider
