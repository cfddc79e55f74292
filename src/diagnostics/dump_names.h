// What the names of product dumps and traces say: the dumping process's id
// and its three-character kind, a summary of a list of dumps, and the
// reduction of a list of report files to those that belong with the dumped
// processes and the last system crash. Also the small text ranges and the
// ASCII comparison the sending uses.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "diagnostics/public/error_reports.h"
#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace error_reporting {

// The process id and the upper-case kind of a name of the form
// <product>.<v>.<v>.<v>.<v>[text]_<MM>.<DD>_<hh>.<mm>_<pid>.<kind>...
// (the path's file-name part); false when the name does not have that form
// or the id does not fit a signed 32-bit number.
bool ParseDumpName(const oru::string16_t& path, int32_t& pid, oru::string16_t& kind);

// Whether the file name of any of the files names a process and the number
// after its kind, as the splitting of traces at dump markers needs.
bool HasProcessDumpName(std::span<const ReportFileToSend> files);

class DumpNameSummary {
 public:
  struct Process {
    oru::string16_t kind;  // of the first dump seen
    uint64_t earliest;     // earliest dumpTime
  };

  explicit DumpNameSummary(const oru::vector_t<ReportFileToSend>& files);

  const std::map<int32_t, Process>& processes() const noexcept { return m_processes; }
  // The latest dumpTime of the system crash dumps; all ones without one.
  uint64_t systemCrashTime() const noexcept { return m_system_crash; }

 private:
  std::map<int32_t, Process> m_processes;
  uint64_t m_system_crash = kUnknownDumpTime;
};

// Keeps, in their order, the files of each summed-up process of the same
// kind, for each other kind the newest file made before that process's first
// dump, and every file made up to the latest system crash; every other file
// (every name that does not parse among them) goes.
void SelectRelatedDumps(const DumpNameSummary& summary, oru::vector_t<ReportFileToSend>& files);

// A copy of `length` characters at `first`.
oru::string16_t MakeString16FromRange(const char16_t* first, size_t length);

// 0 when equal with A-Z mapped to a-z on both sides, else -1 or 1 by the
// first difference (the 8-bit side's byte sign-extended); a prefix is less.
int32_t EqualsNoCaseAscii8(const char16_t* first16, size_t length16, const char* first8, size_t length8) noexcept;

struct WideLiteralRange {
  const char16_t* first;
  const char16_t* last;
};
// `last` at the terminator when it lies within the first 8 characters, else
// first + 8.
WideLiteralRange MakeWideLiteralRange(const char16_t* literal) noexcept;

}  // namespace error_reporting
