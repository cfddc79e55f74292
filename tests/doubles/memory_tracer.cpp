/*
 * Hands out heap buffers and tracks each by its address until Commit turns it into a recorded line
 * or growth replaces it. One mutex guards the settings, the records and the block table. Misuse by
 * a caller is reported as a test failure, and the call still returns. The commit hook runs after
 * the lock is released.
 */
#include "doubles/memory_tracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace oru::test {

// Frees the buffers that were opened but never committed.
MemoryTracer::~MemoryTracer() {
  for (auto& [buffer, block] : m_blocks) std::free(buffer);
}

bool MemoryTracer::IsEnabledLocked(uint32_t level) const {
  // A set, even an empty one, takes precedence over the maximum level.
  if (m_levels) return m_levels->count(level) != 0;
  return level <= m_max_level;
}

result_t MemoryTracer::OpenBuffer(uint32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) {
    ADD_FAILURE() << "ITracer::OpenBuffer without a buffer pointer";
    return static_cast<result_t>(0x80000046);
  }
  std::lock_guard lock(m_mutex);
  // The grow level with a null buffer counts as an ordinary new request.
  const bool growth = level == ITracer::kGrowLevel && *buffer != nullptr;
  // Recorded before the outcome is known, so refused and disabled calls appear in Opens() too.
  m_opens.push_back({level, size, growth});

  if (growth) {
    auto it = m_blocks.find(*buffer);
    if (it == m_blocks.end()) {
      ADD_FAILURE() << "ITracer::OpenBuffer grows a buffer this tracer did not give";
      return static_cast<result_t>(0x80000046);
    }
    if (m_refuse_growth) return kGrowthRefused;
    char* moved = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (moved == nullptr) return kGrowthRefused;
    // The new size may be smaller: going from 16 to 8 bytes copies 8.
    std::memcpy(moved, it->first, std::min(size, it->second.capacity));
    // Keeps the level of the first open, so the line is not recorded at the grow level.
    const Block block{it->second.level, size};
    std::free(it->first);
    m_blocks.erase(it);
    m_blocks.emplace(moved, block);
    *buffer = moved;
    return 0;
  }

  // The call goes on after the failure; a tracked old buffer stays in m_blocks.
  if (*buffer != nullptr) ADD_FAILURE() << "ITracer::OpenBuffer at level " << level << " with a current buffer";
  *buffer = nullptr;
  if (!IsEnabledLocked(level)) return kLevelDisabled;
  if (m_no_buffer) return 0;
  // malloc(0) may return null, which would look like exhausted memory, so one byte is requested
  // while the capacity stays 0.
  char* fresh = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (fresh == nullptr) return static_cast<result_t>(0x80000041);
  m_blocks.emplace(fresh, Block{level, size});
  *buffer = fresh;
  return 0;
}

result_t MemoryTracer::Commit(char* buffer, uint32_t length) {
  std::unique_lock lock(m_mutex);
  if (buffer == nullptr) {
    ++m_null_commits;
    return 0;
  }
  auto it = m_blocks.find(buffer);
  if (it == m_blocks.end()) {
    ADD_FAILURE() << "ITracer::Commit of a buffer this tracer did not give";
    return static_cast<result_t>(0x80000046);
  }
  if (length > it->second.capacity) {
    ADD_FAILURE() << "ITracer::Commit of " << length << " bytes into a buffer of " << it->second.capacity;
    // Cut to the capacity so the copy stays inside the block: 20 bytes into 16 records 16.
    length = it->second.capacity;
  }
  m_lines.push_back({it->second.level, std::string(buffer, length)});
  std::free(buffer);
  m_blocks.erase(it);
  if (m_commit_hook) {
    // Hook and text are copied while locked, since another thread may replace the hook or
    // reallocate m_lines once the lock is gone. Unlocking first lets the hook call the tracer
    // itself.
    const std::function<void(const std::string&)> hook = m_commit_hook;
    const std::string text = m_lines.back().text;
    lock.unlock();
    hook(text);
  }
  return 0;
}

void MemoryTracer::SetCommitHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(m_mutex);
  m_commit_hook = std::move(hook);
}

void MemoryTracer::EnableUpTo(uint32_t max_level) {
  std::lock_guard lock(m_mutex);
  // Without the reset an earlier EnableOnly set would still decide.
  m_levels.reset();
  m_max_level = max_level;
}

void MemoryTracer::EnableOnly(std::set<uint32_t> levels) {
  std::lock_guard lock(m_mutex);
  m_levels = std::move(levels);
}

void MemoryTracer::RefuseGrowth(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuse_growth = refuse;
}

void MemoryTracer::GiveNoBuffer(bool no_buffer) {
  std::lock_guard lock(m_mutex);
  m_no_buffer = no_buffer;
}

std::vector<MemoryTracer::OpenCall> MemoryTracer::Opens() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

std::vector<MemoryTracer::Line> MemoryTracer::Lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

std::vector<std::string> MemoryTracer::Texts() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> texts;
  texts.reserve(m_lines.size());
  for (const Line& line : m_lines) texts.push_back(line.text);
  return texts;
}

uint32_t MemoryTracer::CommitCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_lines.size());
}

uint32_t MemoryTracer::NullCommitCount() const {
  std::lock_guard lock(m_mutex);
  return m_null_commits;
}

size_t MemoryTracer::OpenBufferCount() const {
  std::lock_guard lock(m_mutex);
  return m_blocks.size();
}

// Open buffers stay tracked, so they can still be committed afterwards.
void MemoryTracer::ClearRecords() {
  std::lock_guard lock(m_mutex);
  m_opens.clear();
  m_lines.clear();
  m_null_commits = 0;
}

}  // namespace oru::test
