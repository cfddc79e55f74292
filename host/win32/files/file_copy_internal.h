// Copying the bytes of one open file into another, shared by the layer's
// copy and move (across devices).
#pragma once

#include <unistd.h>

#include <cerrno>

namespace win32::internal {

// Copies everything from `in` to `out`: 0, or the errno of the first failed
// read or write (interrupted calls are retried).
inline int CopyDescriptorBytes(int in, int out) noexcept {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace win32::internal
