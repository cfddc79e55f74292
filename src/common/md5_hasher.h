// MD5 digests (RFC 1321) of bytes and of whole open files, over OpenSSL's
// digests. A context may be copied at any point of a message; the copy goes
// on alone. Making or copying one throws std::bad_alloc when memory runs
// out.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"

namespace zad_common {

class Md5Hasher {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5Hasher();
  Md5Hasher(const Md5Hasher& other);
  Md5Hasher& operator=(const Md5Hasher& other);
  ~Md5Hasher() = default;

  // Back to the initial state: a new, empty message.
  void Init();
  // Ignored once finalised, and for null bytes or a count of 0.
  void Update(const void* bytes, size_t count) noexcept;
  // Pads the message, keeps the digest and clears the buffered bytes; a
  // second call changes nothing.
  void Final() noexcept;

  bool finalised() const noexcept { return m_finalised; }
  // The 16 bytes in RFC 1321 order. Before Final: CheckFailedException.
  const Digest& digest() const;

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> m_context;
  Digest m_digest{};
  bool m_finalised = false;
};

// Size of the blocks files are read in.
inline constexpr uint32_t kMd5FileBlockSize = 32768;

// What DigestFile reads from: an open file's Read(buffer, count, out read),
// as oru::filesystem::File has it.
template <class F>
concept Md5ReadableFile = requires(F& file, void* buffer, uint32_t count, uint32_t& read) {
  { file.Read(buffer, count, read) } -> std::convertible_to<oru::result_t>;
};

inline constexpr const char* kMd5HasherSource = "zad_platform/common/hash_md5_wrapper";

// Hashes the rest of `file` into a fresh `context` and finalises it. A read
// error throws CheckResultFailedException with the read's code; a short read
// (0 included) ends the message.
template <Md5ReadableFile F>
void DigestFile(F& file, Md5Hasher& context) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMd5FileBlockSize]);
  Md5Hasher fresh;
  for (;;) {
    uint32_t read = 0;
    const oru::result_t rc = file.Read(buffer.get(), kMd5FileBlockSize, read);
    if (rc < 0) throw oru::CheckResultFailedException(kMd5HasherSource, __LINE__, rc);
    if (read > kMd5FileBlockSize) read = kMd5FileBlockSize;
    fresh.Update(buffer.get(), read);
    if (read < kMd5FileBlockSize) break;
  }
  fresh.Final();
  context = fresh;
}

// DigestFile with every exception turned into its code: 0 and the finished
// context, or the failure with `context` untouched.
template <Md5ReadableFile F>
oru::result_t TryDigestFile(F& file, Md5Hasher& context) noexcept {
  try {
    Md5Hasher result;
    DigestFile(file, result);
    context = result;
    return 0;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

}  // namespace zad_common
