// An in-memory oru::ITracer for tests: levels are enabled up to a maximum or
// as a set; every OpenBuffer call (level, size) and every committed line (with
// the level its buffer was opened at) is recorded. It can refuse growth and
// can be told to give no buffer. Growth always moves the buffer, so a caller
// that keeps a stale pointer is caught by the sanitizers. Not part of the
// module object count.
//
// The test owns the double; Release never deletes it, so RefCount() shows the
// references others still hold (1 is the owner's). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/iobject.h"
#include "runtime/object_impl.h"

namespace oru::test {

class MemoryTracer : public UncountedObjectImpl<ITracer> {
 public:
  struct OpenCall {
    uint32_t level;
    uint32_t size;
    bool growth;  // level 1000 with a current buffer
    friend bool operator==(const OpenCall&, const OpenCall&) = default;
  };
  struct Line {
    uint32_t level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  // Answered for a refused growth.
  static constexpr result_t kGrowthRefused = static_cast<result_t>(0x80000041);
  // Answered (with no buffer) for a disabled level.
  static constexpr result_t kLevelDisabled = 1;

  // Every level enabled.
  MemoryTracer() = default;
  // Levels up to and including max_level enabled.
  explicit MemoryTracer(uint32_t max_level) : m_max_level(max_level) {}
  ~MemoryTracer() override;

  // A new buffer (null *buffer) at an enabled level, or growth (level 1000
  // and the current buffer: content kept, the buffer moves).
  result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override;
  // Records the line and frees the buffer; a null buffer is only counted.
  // A buffer this tracer did not give fails the test.
  result_t Commit(char* buffer, uint32_t length) override;

  void EnableUpTo(uint32_t max_level);
  void EnableOnly(std::set<uint32_t> levels);
  // Growth answers kGrowthRefused and leaves the current buffer as it was.
  void RefuseGrowth(bool refuse);
  // New-buffer calls answer 0 but leave the buffer null.
  void GiveNoBuffer(bool no_buffer);

  std::vector<OpenCall> Opens() const;
  std::vector<Line> Lines() const;
  // The committed texts alone, in order.
  std::vector<std::string> Texts() const;
  uint32_t CommitCount() const;      // commits of a buffer, null ones excluded
  uint32_t NullCommitCount() const;
  size_t OpenBufferCount() const;    // given and not yet committed
  // Forgets the recorded calls and lines (not the settings or open buffers).
  void ClearRecords();
  // Called with each committed line's text once it is recorded, on the
  // committing thread and outside the tracer's lock; null removes it.
  void SetCommitHook(std::function<void(const std::string&)> hook);

  using UncountedObjectImpl<ITracer>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  struct Block {
    uint32_t level;
    uint32_t capacity;
  };

  bool IsEnabledLocked(uint32_t level) const;

  mutable std::mutex m_mutex;
  uint32_t m_max_level = 0xFFFFFFFF;
  std::optional<std::set<uint32_t>> m_levels;
  bool m_refuse_growth = false;
  bool m_no_buffer = false;
  std::map<char*, Block> m_blocks;
  std::vector<OpenCall> m_opens;
  std::vector<Line> m_lines;
  uint32_t m_null_commits = 0;
  std::function<void(const std::string&)> m_commit_hook;
};

}  // namespace oru::test
