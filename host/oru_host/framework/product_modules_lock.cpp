/*
 * Gives each lock name one file and holds the lock as an exclusive flock on it. GetLock makes a
 * new object for each call and opens no lock file; the file is opened and locked by TryLock or
 * Lock and closed again by Unlock or the destructor. The open descriptor is the held state: m_fd
 * is -1 while the lock is not held, and m_mutex guards it.
 */
#include "oru_host/framework/product_modules_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/files/private_folders.h"
#include "win32/processes/named_objects.h"
#include "win32/security/sha256.h"
#include "win32/system/hex_text.h"

namespace oru_host {

namespace {

// Puts the errno in the low 16 bits of a failure code: 13 (EACCES) gives 0x8007000D.
oru::result_t FromErrno(int error) {
  return static_cast<oru::result_t>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

}  // namespace

// Hashing gives a name of any length and content a fixed, legal file name: 13 characters of prefix
// and 64 hex digits, 77 in all.
std::string ModulesLockFilePath(const std::u16string& name) {
  const std::string utf8 = oru::text::Utf16ToMultiByte(name.data(), name.data() + name.size()).c_str();
  const win32::detail::Sha256Digest digest = win32::detail::ComputeSha256(utf8.data(), utf8.size());
  std::string file = "modules-lock-";
  win32::text::AppendHexBytes(file, digest.data(), digest.size(), win32::text::HexCase::kLower);
  return win32::GetNamedObjectFolder() + "/" + file;
}

namespace {

class ModulesLock final : public oru::UncountedObjectImpl<updates::IHostModulesLock> {
 public:
  ModulesLock(std::string path, oru::result_t lock_failure) : m_path(std::move(path)), m_lock_failure(lock_failure) {}

  oru::result_t TryLock(uint32_t) override { return Take(false); }
  oru::result_t Lock() override {
    if (m_lock_failure != 0) return m_lock_failure;
    return Take(true);
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Unlock() override {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return oru::eUnexpected;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    return oru::sOk;
  }

 private:
  ~ModulesLock() override {
    // Closing the descriptor also drops the flock.
    if (m_fd >= 0) ::close(m_fd);
  }

  oru::result_t Take(bool wait) {
    std::lock_guard lock(m_mutex);
    // Holding is not counted: a second take succeeds at once, and one Unlock gives the lock up.
    if (m_fd >= 0) return oru::sOk;
    // The named objects' folder, the service's alone, or no lock at all.
    if (win32::ReadyPrivateFolder(win32::GetNamedObjectFolder(), "named objects") != 0) return oru::eAccessDenied;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // Kept before close, which may change errno.
      const int error = errno;
      ::close(fd);
      // EWOULDBLOCK comes with LOCK_NB: another open file holds the lock.
      return error == EWOULDBLOCK ? oru::sFalse : FromErrno(error);
    }
    m_fd = fd;
    return oru::sOk;
  }

  std::mutex m_mutex;
  const std::string m_path;
  const oru::result_t m_lock_failure;
  int m_fd = -1;
};

}  // namespace

oru::result_t ProductModulesLockProvider::GetLock(const char16_t* name, updates::IHostModulesLock** lock) {
  if (lock == nullptr) return oru::eInvalidArgument;
  *lock = nullptr;
  if (name == nullptr) return oru::eInvalidArgument;
  oru::result_t lock_failure;
  {
    std::lock_guard guard(m_mutex);
    if (m_get_lock_failure != 0) return m_get_lock_failure;
    // Copied into the new lock, so a later SetLockFailure does not reach locks already given out.
    lock_failure = m_lock_failure;
  }
  *lock = new ModulesLock(ModulesLockFilePath(name), lock_failure);
  return oru::sOk;
}

void ProductModulesLockProvider::SetGetLockFailure(oru::result_t rc) {
  std::lock_guard guard(m_mutex);
  m_get_lock_failure = rc;
}

void ProductModulesLockProvider::SetLockFailure(oru::result_t rc) {
  std::lock_guard guard(m_mutex);
  m_lock_failure = rc;
}

}  // namespace oru_host
