#include "security/chunks.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "runtime/exception.h"
#include "win32/processes/heap.h"
#include "win32/security/secure_memory.h"

namespace halcor_common::crypto_provider::chunks {
namespace {
constexpr const char* kSource = "security/chunks.cpp";
}  // namespace

void SecureDataBlobCleaner(win32::DATA_BLOB& blob) noexcept { win32::SecureZeroMemory(blob.pbData, blob.cbData); }

template <BlobCleaner Cleaner>
void ScopedDATABlob<Cleaner>::Allocate(uint64_t n) {
  if (n > 0xFFFFFFFFull) throw std::length_error("chunk");
  void* block = win32::HeapAlloc(win32::GetProcessHeap(), 0, static_cast<size_t>(n));
  if (block == nullptr) throw std::bad_alloc();
  m_blob.pbData = static_cast<uint8_t*>(block);
  m_blob.cbData = static_cast<uint32_t>(n);
}

template <BlobCleaner Cleaner>
void ScopedDATABlob<Cleaner>::Resize(uint32_t n) {
  if (n == 0) throw oru::CheckFailedException(kSource, __LINE__);
  ScopedDATABlob resized;
  resized.Allocate(n);
  const uint32_t kept = std::min(n, m_blob.cbData);
  if (kept != 0) std::copy(m_blob.pbData, m_blob.pbData + kept, resized.m_blob.pbData);
  std::fill(resized.m_blob.pbData + kept, resized.m_blob.pbData + n, uint8_t{0});
  *this = std::move(resized);
}

template <BlobCleaner Cleaner>
void ScopedDATABlob<Cleaner>::Release() noexcept {
  if (m_blob.pbData != nullptr) {
    Cleaner(m_blob);
    win32::HeapFree(win32::GetProcessHeap(), 0, m_blob.pbData);
  }
  m_blob = win32::DATA_BLOB{0, nullptr};
}

template class ScopedDATABlob<&SecureDataBlobCleaner>;

ChunkList SplitIntoChunks(const ByteVector& data, uint32_t chunk_size) {
  // A zero step would never reach the end.
  if (chunk_size == 0) throw oru::CheckFailedException(kSource, __LINE__);
  ChunkList chunks;
  const uint8_t* position = data.begin();
  const uint8_t* const end = data.end();
  while (static_cast<uint64_t>(end - position) > chunk_size) {
    chunks.emplace_back(position, position + chunk_size);
    position += chunk_size;
  }
  chunks.emplace_back(position, end);
  return chunks;
}

void SecureClear(ByteVector& bytes) noexcept { win32::SecureZeroMemory(bytes.data(), bytes.capacity()); }

void JoinIntoResult(const ChunkList& outputs, ByteVector& result) {
  uint64_t total = 0;
  for (const SecureChunk& output : outputs) total += output.size();
  ByteVector joined(result.get_allocator());
  // One block of the final size: growth would leave copies behind.
  joined.reserve(total);
  try {
    for (const SecureChunk& output : outputs) joined.append(output.begin(), output.end());
  } catch (...) {
    SecureClear(joined);
    throw;
  }
  result.clear();
  result.swap(joined);
  SecureClear(joined);
}

}  // namespace halcor_common::crypto_provider::chunks
