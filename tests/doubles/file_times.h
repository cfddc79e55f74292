// Gives a test file (or a link itself) a last write and access time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace oru::test {

// `file_time` is a UTC file time; true when the file took it.
inline bool SetFileWriteTime(const std::string& path, uint64_t file_time) {
  const uint64_t units = file_time - 116'444'736'000'000'000;
  const timespec time{static_cast<time_t>(units / 10'000'000), static_cast<long>(units % 10'000'000) * 100};
  const timespec times[2] = {time, time};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace oru::test
