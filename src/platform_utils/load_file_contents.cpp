#include "platform_utils/load_file_contents.h"

#include "platform_utils/file.h"
#include "runtime/exception.h"

namespace file_utils {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/load_file_contents";
constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);

}  // namespace

oru::result_t LoadFileContents(const oru::string16_t& path, uint64_t limit, Bytes& out) {
  oru::filesystem::File file;
  oru::result_t rc =
      file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting, 0);
  if (rc < 0) return rc;
  uint64_t size = 0;
  rc = file.GetSize(size);
  if (rc < 0) return rc;
  if (size >= limit) throw oru::CheckFailedException(kSource, 24);
  Bytes bytes(size);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const uint32_t chunk = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    uint32_t read = 0;
    rc = file.Read(bytes.data() + done, chunk, read);
    if (rc < 0) return rc;
    if (read == 0) return kUnexpected;
    done += read;
  }
  out.swap(bytes);
  return 0;
}

Bytes LoadFileContents(const oru::string16_t& path, uint64_t limit) {
  Bytes bytes;
  const oru::result_t rc = LoadFileContents(path, limit, bytes);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 47, rc);
  return bytes;
}

Bytes LoadFileContents(const oru::string16_t& path) {
  Bytes bytes;
  LoadFileContents(path, kDefaultFileSizeLimit, bytes);
  return bytes;
}

}  // namespace file_utils
