/*
 * Feeds an object's bytes, read once in blocks, to MD5 and SHA-256 together, and checks for a PE
 * image by its two signatures. Hashing reads by explicit offset through ObjectIo, which
 * OpenReadOnlyFile can supply for a path. ObjectIoView lays a moving position over those same
 * reads, so code that expects a framework IO, as IsPeImage does, can work on the same object
 * without owning it.
 */
#include "statistics/object_hashing.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/md5_hasher.h"
#include "platform_utils/file.h"
#include "runtime/belvok_root.h"

namespace statistics {

namespace {

// Not negative, so it passes the rc < 0 failure checks and has to be compared for by itself.
constexpr oru::result_t kEndOfData = 0x41;
constexpr oru::result_t kNoMemory = static_cast<oru::result_t>(0x80000041);

void TraceFailure(const char* format, oru::result_t rc) {
  bv_oru::CallBelvokRootFunction(nullptr, 300, format, rc);
}

class ReadOnlyFile final : public ObjectIo {
 public:
  explicit ReadOnlyFile(oru::filesystem::File file) : m_file(std::move(file)) {}

  oru::result_t QuerySize(uint64_t* size) override { return m_file.GetSize(*size); }
  oru::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override {
    // Seeking on every call keeps the result independent of where an earlier read left the file.
    const oru::result_t rc = m_file.Seek(static_cast<int64_t>(offset), 0);
    if (rc < 0) return rc;
    return m_file.Read(buffer, count, *read);
  }

 private:
  oru::filesystem::File m_file;
};

}  // namespace

std::unique_ptr<ObjectIo> OpenReadOnlyFile(const oru::string16_t& path, oru::result_t* error) {
  oru::filesystem::File file;
  const oru::result_t rc = file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead,
                                     oru::file_flags::OpenExisting, 0);
  if (rc < 0) {
    if (error != nullptr) *error = rc;
    return nullptr;
  }
  return std::make_unique<ReadOnlyFile>(std::move(file));
}

// The claimed size is only reported; the loop runs until the data ends, and processed_size counts
// what was really read. With 300000 bytes the reads give 131072, 131072 and 37856, and a fourth,
// empty read ends the loop unless the third already returned 0x41.
oru::result_t HashObject(ObjectIo& io, uint64_t* claimed_size, std::array<uint8_t, 16>* md5,
                         std::array<uint8_t, 32>* sha256, uint64_t* processed_size) {
  oru::result_t rc = io.QuerySize(claimed_size);
  if (rc < 0) {
    TraceFailure("stat\tFailed to query object size: %terr", rc);
    return rc;
  }
  zad_common::Md5Hasher engine;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHashBlockSize]);
  if (!buffer) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "%s", "stat\tFailed to allocate buffer");
    return kNoMemory;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return kNoMemory;
  uint64_t offset = 0;
  for (;;) {
    uint32_t read = 0;
    rc = io.ReadAt(offset, buffer.get(), kHashBlockSize, &read);
    if (rc < 0) {
      TraceFailure("stat\tFailed to read file: %terr", rc);
      break;
    }
    // The count comes from the ObjectIo implementation; the cap keeps both digests inside the
    // buffer.
    if (read > kHashBlockSize) read = kHashBlockSize;
    offset += read;
    engine.Update(buffer.get(), read);
    EVP_DigestUpdate(sha.get(), buffer.get(), read);
    // Tested after the updates because a read that returns 0x41 may still carry the last bytes.
    if (rc == kEndOfData || read == 0) {
      rc = oru::sOk;
      break;
    }
  }
  if (rc < 0) {
    TraceFailure("stat\tFailed to calculate MD5 hash: %terr", rc);
    return rc;
  }
  engine.Final();
  std::memcpy(md5->data(), engine.digest().data(), md5->size());
  EVP_DigestFinal_ex(sha.get(), sha256->data(), nullptr);
  *processed_size = offset;
  return oru::sOk;
}

oru::result_t ObjectIoView::Read(void* buffer, uint32_t count, uint32_t* read) {
  if (read == nullptr) return oru::eInvalidArgument;
  *read = 0;
  const oru::result_t rc = m_io.ReadAt(m_position, buffer, count, read);
  if (rc < 0) return rc;
  // Advances by the bytes delivered, not requested. An end code becomes plain success here, so
  // callers notice the end by a short count.
  m_position += *read;
  return oru::sOk;
}

oru::result_t ObjectIoView::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  if (origin == kFromCurrent) {
    base = static_cast<int64_t>(m_position);
  } else if (origin == kFromEnd) {
    uint64_t size = 0;
    const oru::result_t rc = m_io.QuerySize(&size);
    if (rc < 0) return rc;
    base = static_cast<int64_t>(size);
  }
  // An origin other than current or end counts from the start. From the end of 100 bytes, offset
  // -10 gives 90. A target past the end is accepted, while a negative one leaves the position
  // unchanged.
  const int64_t target = base + offset;
  if (target < 0) return oru::eInvalidArgument;
  m_position = static_cast<uint64_t>(target);
  if (position != nullptr) *position = m_position;
  return oru::sOk;
}

oru::result_t ObjectIoView::Tell(uint64_t* position) {
  if (position == nullptr) return oru::eInvalidArgument;
  *position = m_position;
  return oru::sOk;
}

bool IsPeImage(oru::IIO* io) {
  if (io == nullptr) return false;
  uint8_t header[64];
  uint32_t read = 0;
  uint64_t position = 0;
  if (io->Seek(0, 0, &position) < 0 || io->Read(header, sizeof header, &read) < 0 || read < sizeof header) {
    return false;
  }
  if (header[0] != 'M' || header[1] != 'Z') return false;
  int32_t pe_offset = 0;
  // The offset fills the last four of the 64 header bytes (0x3C + 4 = 64), hence the full header
  // demanded above.
  std::memcpy(&pe_offset, header + 0x3C, sizeof pe_offset);
  if (pe_offset < 0) return false;
  uint8_t signature[4];
  if (io->Seek(0, pe_offset, &position) < 0 || io->Read(signature, sizeof signature, &read) < 0 ||
      read < sizeof signature) {
    return false;
  }
  return signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
}

}  // namespace statistics
