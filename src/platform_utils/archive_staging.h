// All-or-nothing extraction of archives from outside: the entries go into a
// new folder beside the destination, which takes the destination's place
// (or has its contents moved into it) only once every entry was written;
// and limits on what an archive may write, since a small archive can expand
// a thousandfold.
//
// Threading: any thread; the moves read the file system as it is then.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/content_limits.h"

namespace archive_staging {

// Defaults: those of win32::ContentLimits.
struct Limits {
  // Bytes written over all entries.
  uint64_t max_total_bytes = ::win32::ContentLimits{}.archive_max_bytes;
  // Bytes written per byte of archive, checked once more than
  // `ratio_floor_bytes` are written.
  uint64_t max_ratio = ::win32::ContentLimits{}.archive_max_ratio;
  uint64_t ratio_floor_bytes = ::win32::ContentLimits{}.archive_ratio_floor_bytes;
  uint64_t max_entries = ::win32::ContentLimits{}.archive_max_entries;
};

// The limits the process is configured with (win32::GetContentLimits).
Limits ConfiguredLimits() noexcept;

// Counts what one extraction writes against the limits; past them it traces
// why (level 300) and answers false from then on.
class Budget {
 public:
  Budget(const Limits& limits, uint64_t archive_size, oru::ITracer* tracer) noexcept
      : m_limits(limits), m_archive_size(archive_size), m_tracer(tracer) {}
  bool Spend(uint64_t bytes) noexcept;
  bool exceeded() const noexcept { return m_exceeded; }

 private:
  Limits m_limits;
  uint64_t m_archive_size;
  oru::ITracer* m_tracer;
  uint64_t m_written = 0;
  bool m_exceeded = false;
};

// A new folder named after the destination with a random suffix, in the
// destination's parent (so that moving it is a rename).
bool MakeStagingFolder(const oru::string16_t& destination, oru::string16_t& staged, oru::ITracer* tracer);

// What is done when a file extracted is already in the destination.
enum class Existing { kRefuse, kReplace };

// The staged folder becomes the destination when that is missing or an
// empty folder; else its files and folders go into the destination's, none
// through a link, after a check of all of them that comes before any move
// (with kRefuse a file already there fails the check). Nothing is removed.
bool MoveIntoPlace(const oru::string16_t& staged, const oru::string16_t& destination, Existing existing,
                   oru::ITracer* tracer);

// Removes what is left of the staged folder, if anything.
void RemoveStaging(const oru::string16_t& staged) noexcept;

// The path without separators at its end (a drive root keeps its own).
oru::string16_t WithoutTrailingSeparators(const oru::string16_t& path);

// 32 hexadecimal digits no one can foresee, for the names of staged files.
oru::string16_t RandomSuffix();

}  // namespace archive_staging
