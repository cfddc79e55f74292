// The host's oru::ITracer: a message buffer per OpenBuffer at an enabled
// level (level <= the trace level), grown in place of the caller by level
// 1000, and each committed line handed to a sink with the level its buffer
// was opened at. Buffers are known by the tracer, so a foreign or committed
// buffer is refused instead of freed. A host object, not counted in the
// module object count; deleted at its last Release. Thread-safe; lines reach
// the sink one at a time.
//
// It is also its own tracer configurator (0xFA0CE748), through which another
// framework's tracer takes over its level and channel: the level is the
// trace level above; the channel an object it only holds (none at first).
// It lends its level word (oru::ITraceLevelWord) to the prefix tracers in
// front of it, so that a site at a disabled level costs them one call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform_utils/public/remote_interfaces.h"
#include "runtime/iobject.h"
#include "runtime/trace_level_word.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// Where committed lines go (the text without a newline).
using TraceSink = std::function<void(uint32_t level, std::string_view line)>;

// Writes "[<level>] <line>" and a newline to stderr in one write; when
// stderr is the journal's stream, first the line's priority as "<N>".
void WriteTraceLineToStderr(uint32_t level, std::string_view line);

// Whether `fd` is the stream systemd's journal reads from this process
// (JOURNAL_STREAM names its device and inode).
bool IsJournalStream(int fd);

// The journal's priority prefix of a trace level: "<3>" for errors (300 and
// below), "<4>" for warnings (to 500), "<6>" for progress (to 700), else
// "<7>".
std::string_view JournalPrefix(uint32_t level);

inline constexpr uint32_t kDefaultTraceLevel = 700;

class HostTracer final
    : public oru::UncountedObjectImpl<oru::ITracer, platform_utils::ITracerConfigurator, oru::ITraceLevelWord> {
 public:
  // Answered, with no buffer, for a level above the trace level.
  static constexpr oru::result_t kLevelDisabled = 1;

  static oru::objptr_t<HostTracer> Create(uint32_t trace_level = kDefaultTraceLevel,
                                          TraceSink sink = &WriteTraceLineToStderr);

  // Null *buffer: a new buffer of at least `size` bytes at an enabled level
  // (kLevelDisabled otherwise). Level 1000 with a buffer of this tracer:
  // grows it to `size`, content kept; it may move; on failure 0x80000041
  // and the buffer stays. Any other non-null *buffer: 0x80000046.
  oru::result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override;
  // Hands `length` bytes (at most the buffer's size) to the sink and frees
  // the buffer. Null is accepted; a buffer this tracer did not give is
  // refused with 0x80000046.
  oru::result_t Commit(char* buffer, uint32_t length) override;

  // Slot 3: holds `channel` (null: none) in place of the one held.
  oru::result_t SetTracerChannel(oru::IObject* channel) override;
  // Slot 4: the held channel with a reference for the caller, null for none;
  // a null `channel` 0x80000046.
  oru::result_t GetTracerChannel(oru::IObject** channel) override;
  // Slot 5.
  oru::result_t SetTraceLevel(uint32_t level) override;
  // Slot 6: a null `level` 0x80000046.
  oru::result_t GetTraceLevel(uint32_t* level) override;

  // The trace level's word, lent to the tracers in front of this one.
  const std::atomic<uint32_t>* LevelWord() override { return &m_trace_level; }
  oru::result_t DisabledResult() override { return kLevelDisabled; }

  uint32_t TraceLevel() const;
  size_t OpenBufferCount() const;

  using oru::UncountedObjectImpl<oru::ITracer, platform_utils::ITracerConfigurator, oru::ITraceLevelWord>::RefCount;

 private:
  // An open buffer: the size asked for (what Commit hands on at most) and
  // the size allocated.
  struct Block {
    char* buffer;
    uint32_t level;
    uint32_t capacity;
    uint32_t allocated;
  };
  // A first buffer is allocated at least this large; one such buffer is
  // kept aside at its commit for the next message.
  static constexpr uint32_t kSpareSize = 1024;

  HostTracer(uint32_t trace_level, TraceSink sink);
  ~HostTracer() override;

  // OpenBuffer past the level test.
  __attribute__((noinline)) oru::result_t OpenEnabled(uint32_t level, char** buffer, uint32_t size);
  oru::result_t Grow(char** buffer, uint32_t size);
  // Under the lock: the open buffer's entry, or null for one this tracer
  // does not know (the newest are looked at first).
  Block* FindLocked(const char* buffer);
  // Keeps a buffer aside for the next message, or frees it.
  void Recycle(char* buffer, uint32_t allocated) noexcept;

  mutable std::mutex m_mutex;
  std::atomic<uint32_t> m_trace_level;
  std::vector<Block> m_blocks;  // the open buffers, under m_mutex
  std::atomic<char*> m_spare{nullptr};  // of kSpareSize bytes
  std::mutex m_sink_mutex;
  TraceSink m_sink;
  oru::objptr_t<oru::IObject> m_channel;  // under m_mutex
};

}  // namespace oru_host
