// The calling thread's priority changed for a scope: the saved priority,
// brought to a level SetThreadPriority takes, is set back on Restore or at
// the end of the scope.
#pragma once

namespace platform_utils {

// The nearest valid level: below -15 gives -15, -14..-3 gives -2, -2..2
// stays, 3..14 gives 2, 15 and above 15.
int NormalizeThreadPriority(int priority) noexcept;

class ScopedThreadPriority {
 public:
  explicit ScopedThreadPriority(int priority) noexcept;
  ~ScopedThreadPriority() { Restore(); }
  ScopedThreadPriority(const ScopedThreadPriority&) = delete;
  ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

  // Sets the saved priority now; later calls do nothing.
  void Restore() noexcept;
  int saved() const noexcept { return m_saved; }

 private:
  int m_saved;
  bool m_restored = false;
};

}  // namespace platform_utils
