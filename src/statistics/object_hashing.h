// What the detection statistics learn from a detected object's bytes: its
// MD5 and SHA-256 over one pass of 128 KiB reads, and whether it is a PE
// image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace statistics {

inline constexpr uint32_t kHashBlockSize = 131072;

// The two operations of an object's IO that hashing uses.
class ObjectIo {
 public:
  virtual ~ObjectIo() = default;
  // The object's size (size kind 0).
  virtual oru::result_t QuerySize(uint64_t* size) = 0;
  // Up to `count` bytes at `offset`; 0x41 (or no bytes) marks the end.
  virtual oru::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) = 0;
};

// A read-only IO on the file at `path` (shared for reading); null with
// *error the code when it cannot be opened.
std::unique_ptr<ObjectIo> OpenReadOnlyFile(const oru::string16_t& path, oru::result_t* error);

// The object's IO as a framework IO that does not own it: reads go to
// ReadAt from the position. Lives on its caller's stack; reading only.
class ObjectIoView final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  explicit ObjectIoView(ObjectIo& io) noexcept : m_io(io) {}

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  oru::result_t Tell(uint64_t* position) override;
  oru::result_t GetSize(uint64_t* size) override { return m_io.QuerySize(size); }
  oru::result_t SetSize(uint64_t) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}

 private:
  ObjectIo& m_io;
  uint64_t m_position = 0;
};

// Reads the whole object once. 0 with every out value; the first failing
// step's code otherwise (traced), the out values of later steps untouched.
oru::result_t HashObject(ObjectIo& io, uint64_t* claimed_size, std::array<uint8_t, 16>* md5,
                         std::array<uint8_t, 32>* sha256, uint64_t* processed_size);

// True for "MZ" whose header offset (at 0x3C) leads to "PE\0\0".
bool IsPeImage(oru::IIO* io);

}  // namespace statistics
