/*
 * Answers questions about a process's executable by following the exe link in its process folder,
 * and wraps an opened executable as an IO object whose writing calls are refused. Both monitor
 * calls first look at the forced failure code, then at their arguments, and only then touch the
 * file system. System errors are folded into three result codes on the way out.
 */
#include "oru_host/process_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/text_conversion.h"

namespace oru_host {

namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000047);
constexpr oru::result_t kIoFailed = static_cast<oru::result_t>(0x8000004B);

// Folds errno into three codes; whatever is not a missing or a forbidden target, such as EMFILE,
// becomes kIoFailed.
oru::result_t FromErrno(int error) {
  if (error == ENOENT || error == ESRCH) return kNotFound;
  if (error == EACCES || error == EPERM) return kAccessDenied;
  return kIoFailed;
}

class ReadOnlyFileIo final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  explicit ReadOnlyFileIo(int fd) : m_fd(fd) {}

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (read == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
    const ssize_t n = ::read(m_fd, buffer, count);
    // A count of 0 at the end of the file is a success, not a failure; *read is written only when
    // the read worked.
    if (n < 0) return FromErrno(errno);
    *read = static_cast<uint32_t>(n);
    return oru::sOk;
  }
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return kAccessDenied; }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    const int whence = origin == kFromStart ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_fd, offset, whence);
    if (at < 0) return FromErrno(errno);
    if (position != nullptr) *position = static_cast<uint64_t>(at);
    return oru::sOk;
  }
  // A move by 0 from the current place changes nothing and yields the position.
  oru::result_t Tell(uint64_t* position) override { return Seek(kFromCurrent, 0, position); }
  oru::result_t GetSize(uint64_t* size) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t) override { return kAccessDenied; }

 private:
  ~ReadOnlyFileIo() override { ::close(m_fd); }

  const int m_fd;
};

}  // namespace

oru::objptr_t<oru::IIO> MakeReadOnlyFileIo(int fd) { return oru::objptr_t<oru::IIO>(new ReadOnlyFileIo(fd)); }

oru::objptr_t<ProcessMonitorHost> ProcessMonitorHost::Create(std::string proc_root) {
  return oru::objptr_t<ProcessMonitorHost>(new ProcessMonitorHost(std::move(proc_root)));
}

oru::result_t ProcessMonitorHost::GetProcessImage(uint32_t pid, oru::string16_t* path, uint64_t* size) {
  // Tested before the arguments, so a forced code wins even over null pointers.
  if (const oru::result_t failure = m_failure.load(); failure != 0) return failure;
  if (path == nullptr || size == nullptr) return oru::eInvalidArgument;
  const std::string link = m_proc_root + "/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  // readlink adds no terminator, so the path is taken by its length n, from target to target + n.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) return FromErrno(errno);
  // stat follows the link, so the size is the executable's and not the link's own. Both outputs
  // are written only after both system calls succeeded.
  struct stat st {};
  if (::stat(link.c_str(), &st) != 0) return FromErrno(errno);
  *path = oru::text::MultiByteToUtf16(target, target + n);
  *size = static_cast<uint64_t>(st.st_size);
  return oru::sOk;
}

oru::result_t ProcessMonitorHost::OpenProcessImage(uint32_t pid, uint32_t, uint32_t, uint32_t, uint32_t,
                                                   oru::IIO** io) {
  if (const oru::result_t failure = m_failure.load(); failure != 0) return failure;
  if (io == nullptr) return oru::eInvalidArgument;
  *io = nullptr;
  // Only reading is ever granted, whatever the caller asked.
  const std::string link = m_proc_root + "/" + std::to_string(pid) + "/exe";
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  *io = MakeReadOnlyFileIo(fd).detach();
  return oru::sOk;
}

oru::result_t RegisterProcessMonitor(ServiceLocator& locator, oru::objptr_t<ProcessMonitorHost>* out) {
  const auto monitor = ProcessMonitorHost::Create();
  const oru::result_t rc = locator.Register(process_monitor::IProcessMonitor::iid, monitor.get());
  // On a failed registration *out is left alone and the local reference goes with this function.
  if (oru::Succeeded(rc) && out != nullptr) *out = monitor;
  return rc;
}

}  // namespace oru_host
