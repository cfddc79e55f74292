// The chunk engine of the crypto facade. Data is cut into owned copies
// (chunks), each transformed in place by a chunk function, and the outputs
// are joined into the caller's result. Every copy is cleared before its
// memory goes back, so plaintext is never left behind in freed memory; on
// failure the result keeps what it had.
//
// Not synchronised: the facade runs the engine under its lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "security/public/safe_crypto_api.h"
#include "win32/security/dpapi.h"

namespace halcor_common::crypto_provider::chunks {

// Overwrites the blob's bytes with zeros.
void SecureDataBlobCleaner(win32::DATA_BLOB& blob) noexcept;

using BlobCleaner = void (*)(win32::DATA_BLOB&) noexcept;

// An owned buffer on the process heap, described as a data blob {count,
// buffer}. Moved, never shared; on release the cleaner runs on its bytes,
// then the buffer is freed and the blob is empty.
template <BlobCleaner Cleaner>
class ScopedDATABlob {
 public:
  ScopedDATABlob() noexcept = default;
  // A copy of [first, last); an empty range gives count 0 and no buffer.
  ScopedDATABlob(const uint8_t* first, const uint8_t* last) {
    const uint64_t n = static_cast<uint64_t>(last - first);
    if (n == 0) return;
    Allocate(n);
    std::copy(first, last, m_blob.pbData);
  }
  ScopedDATABlob(ScopedDATABlob&& other) noexcept : m_blob(std::exchange(other.m_blob, win32::DATA_BLOB{0, nullptr})) {}
  ScopedDATABlob& operator=(ScopedDATABlob&& other) noexcept {
    if (this != &other) {
      Release();
      m_blob = std::exchange(other.m_blob, win32::DATA_BLOB{0, nullptr});
    }
    return *this;
  }
  ScopedDATABlob(const ScopedDATABlob&) = delete;
  ScopedDATABlob& operator=(const ScopedDATABlob&) = delete;
  ~ScopedDATABlob() { Release(); }

  ScopedDATABlob Copy() const { return ScopedDATABlob(begin(), end()); }

  // n new bytes holding the first min(n, count) of the old ones (the rest
  // zero); the old buffer is cleared and freed. n = 0 raises
  // oru::CheckFailedException.
  void Resize(uint32_t n);

  void Release() noexcept;

  const win32::DATA_BLOB& Cref() const noexcept { return m_blob; }
  win32::DATA_BLOB& Ref() noexcept { return m_blob; }
  uint8_t* data() noexcept { return m_blob.pbData; }
  const uint8_t* begin() const noexcept { return m_blob.pbData; }
  const uint8_t* end() const noexcept { return m_blob.pbData + m_blob.cbData; }
  uint32_t size() const noexcept { return m_blob.cbData; }
  bool empty() const noexcept { return m_blob.cbData == 0; }

 private:
  void Allocate(uint64_t n);

  win32::DATA_BLOB m_blob{0, nullptr};
};

using SecureChunk = ScopedDATABlob<&SecureDataBlobCleaner>;
using ChunkList = std::vector<SecureChunk>;

// Copies of the data in pieces of `chunk_size` bytes, the last one holding
// the rest; data no longer than a chunk, and empty data, give one chunk. A
// chunk size of 0 raises oru::CheckFailedException.
ChunkList SplitIntoChunks(const ByteVector& data, uint32_t chunk_size);

// The outputs joined into `result`, whose old bytes are cleared before they
// go.
void JoinIntoResult(const ChunkList& outputs, ByteVector& result);

// Clears every byte the vector's storage holds.
void SecureClear(ByteVector& bytes) noexcept;

// Splits `data`, runs chunk_function(SecureChunk&) on a working copy of each
// chunk in order (it may change the chunk's length), and joins the outputs
// into `result`. If anything throws, `result` is untouched and every chunk
// made so far is cleared and freed.
template <class ChunkFunction>
void ProcessInChunks(const ByteVector& data, uint32_t chunk_size, ByteVector& result, ChunkFunction&& chunk_function) {
  ChunkList inputs = SplitIntoChunks(data, chunk_size);
  ChunkList outputs;
  outputs.reserve(inputs.size());
  for (const SecureChunk& input : inputs) {
    SecureChunk working = input.Copy();
    chunk_function(working);
    outputs.push_back(working.Copy());
  }
  JoinIntoResult(outputs, result);
}

}  // namespace halcor_common::crypto_provider::chunks
