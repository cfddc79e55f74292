#include "win32/system/content_limits.h"

#include <mutex>

namespace win32 {
namespace {

std::mutex& Mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

ContentLimits& Current() {
  static ContentLimits* limits = new ContentLimits;
  return *limits;
}

}  // namespace

ContentLimits GetContentLimits() noexcept {
  std::lock_guard lock(Mutex());
  return Current();
}

void SetContentLimits(const ContentLimits& limits) noexcept {
  std::lock_guard lock(Mutex());
  Current() = limits;
}

}  // namespace win32
