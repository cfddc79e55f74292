#include "oru_host/framework/host_tracer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/result.h"

namespace oru_host {

bool IsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

std::string_view JournalPrefix(uint32_t level) {
  if (level <= 300) return "<3>";
  if (level <= 500) return "<4>";
  if (level <= 700) return "<6>";
  return "<7>";
}

void WriteTraceLineToStderr(uint32_t level, std::string_view line) {
  // Asked once: stderr does not change under a running service.
  static const bool journal = IsJournalStream(STDERR_FILENO);
  std::string text;
  if (journal) text = JournalPrefix(level);
  text += "[";
  text += std::to_string(level);
  text += "] ";
  if (!journal) {
    text.append(line);
  } else {
    // The journal takes each line apart: a text of several lines carries
    // the priority on each.
    for (const char c : line) {
      text.push_back(c);
      if (c == '\n') text.append(JournalPrefix(level));
    }
  }
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

oru::objptr_t<HostTracer> HostTracer::Create(uint32_t trace_level, TraceSink sink) {
  return oru::objptr_t<HostTracer>(new HostTracer(trace_level, std::move(sink)));
}

HostTracer::HostTracer(uint32_t trace_level, TraceSink sink) : m_trace_level(trace_level), m_sink(std::move(sink)) {}

HostTracer::~HostTracer() {
  for (const Block& block : m_blocks) std::free(block.buffer);
  std::free(m_spare.load(std::memory_order_acquire));
}

oru::result_t HostTracer::OpenBuffer(uint32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) return oru::eInvalidArgument;
  // The level test of every trace site: no lock, no frame for a disabled level.
  if (*buffer == nullptr && level > m_trace_level.load(std::memory_order_relaxed)) return kLevelDisabled;
  return OpenEnabled(level, buffer, size);
}

HostTracer::Block* HostTracer::FindLocked(const char* buffer) {
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    if (it->buffer == buffer) return &*it;
  }
  return nullptr;
}

void HostTracer::Recycle(char* buffer, uint32_t allocated) noexcept {
  if (allocated == kSpareSize) buffer = m_spare.exchange(buffer, std::memory_order_acq_rel);
  std::free(buffer);
}

oru::result_t HostTracer::OpenEnabled(uint32_t level, char** buffer, uint32_t size) {
  if (*buffer != nullptr) {
    if (level != kGrowLevel) return oru::eInvalidArgument;
    return Grow(buffer, size);
  }
  const uint32_t capacity = size == 0 ? 1 : size;
  const uint32_t allocated = capacity <= kSpareSize ? kSpareSize : capacity;
  char* fresh = allocated == kSpareSize ? m_spare.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
  if (fresh == nullptr) fresh = static_cast<char*>(std::malloc(allocated));
  if (fresh == nullptr) return oru::eOutOfMemory;
  try {
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(Block{fresh, level, capacity, allocated});
  } catch (...) {
    Recycle(fresh, allocated);
    return oru::eOutOfMemory;
  }
  *buffer = fresh;
  return oru::sOk;
}

oru::result_t HostTracer::Grow(char** buffer, uint32_t size) {
  std::lock_guard lock(m_mutex);
  Block* block = FindLocked(*buffer);
  if (block == nullptr) return oru::eInvalidArgument;
  if (size <= block->capacity) return oru::sOk;
  if (size <= block->allocated) {
    block->capacity = size;
    return oru::sOk;
  }
  auto* grown = static_cast<char*>(std::realloc(block->buffer, size));
  if (grown == nullptr) return oru::eOutOfMemory;
  block->buffer = grown;
  block->capacity = size;
  block->allocated = size;
  *buffer = grown;
  return oru::sOk;
}

oru::result_t HostTracer::Commit(char* buffer, uint32_t length) {
  if (buffer == nullptr) return oru::sOk;
  Block block{};
  {
    std::lock_guard lock(m_mutex);
    Block* found = FindLocked(buffer);
    if (found == nullptr) return oru::eInvalidArgument;
    block = *found;
    *found = m_blocks.back();
    m_blocks.pop_back();
  }
  if (length > block.capacity) length = block.capacity;
  {
    std::lock_guard lock(m_sink_mutex);
    if (m_sink) m_sink(block.level, std::string_view(buffer, length));
  }
  Recycle(buffer, block.allocated);
  return oru::sOk;
}

oru::result_t HostTracer::SetTracerChannel(oru::IObject* channel) {
  oru::objptr_t<oru::IObject> previous;
  {
    std::lock_guard lock(m_mutex);
    previous = std::move(m_channel);
    m_channel = oru::objptr_t<oru::IObject>::share(channel);
  }
  return oru::sOk;  // the previous channel goes outside the lock
}

oru::result_t HostTracer::GetTracerChannel(oru::IObject** channel) {
  if (channel == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *channel = m_channel.get();
  if (*channel != nullptr) (*channel)->AddRef();
  return oru::sOk;
}

oru::result_t HostTracer::SetTraceLevel(uint32_t level) {
  m_trace_level.store(level, std::memory_order_relaxed);
  return oru::sOk;
}

oru::result_t HostTracer::GetTraceLevel(uint32_t* level) {
  if (level == nullptr) return oru::eInvalidArgument;
  *level = TraceLevel();
  return oru::sOk;
}

uint32_t HostTracer::TraceLevel() const { return m_trace_level.load(std::memory_order_relaxed); }

size_t HostTracer::OpenBufferCount() const {
  std::lock_guard lock(m_mutex);
  return m_blocks.size();
}

}  // namespace oru_host
