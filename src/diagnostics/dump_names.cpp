/*
 * Reads process id and kind out of dump file names and uses them to thin out a list of report
 * files. A DumpNameSummary is built first from one list; SelectRelatedDumps then applies it to a
 * list and matches by id, kind and dumpTime. Both go through ParseDumpName, a regular expression,
 * while HasProcessDumpName uses a separate small scanf-like reader with its own patterns. Names
 * that do not parse are skipped, not reported as errors.
 */
#include "diagnostics/dump_names.h"

#include <cwctype>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform_utils/path_helpers.h"
#include "win32/system/hex_text.h"

namespace error_reporting {

namespace {

// The result points into the path's own buffer, so the path must outlive it and stay unchanged.
const char16_t* FileNameOf(const oru::string16_t& path) noexcept {
  const char16_t* first = path.c_str();
  return oru::filesystem::FindFileName(first, first + path.size());
}

// The expression runs over bytes: each character of the name becomes one
// byte, characters beyond ASCII a byte that is none of ".", "_" or a digit,
// so positions stay those of the name.
std::string ByteImage(const char16_t* name) {
  std::string image;
  // Plain truncation would not do: U+0130 would become 0x30, the digit "0", and could match as
  // part of a number.
  for (; *name != 0; ++name) image.push_back(*name < 0x80 ? static_cast<char>(*name) : '\x01');
  return image;
}

// --- the two scan patterns, read as the wide scanf family reads them ---

bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
bool IsSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
// 99, above every base, for a character that is no digit.
int DigitValue(char16_t c) noexcept {
  const int value = ::win32::text::HexDigitValue(c);
  return value < 0 ? 99 : value;
}

// An integer at `p` of at most `width` characters (0: unlimited) in `base`
// (0: by its prefix as %i reads it): true when at least one digit was read.
bool ScanInteger(const char16_t*& p, size_t width, int base) noexcept {
  while (IsSpace(*p)) ++p;
  // Counts sign, prefix and digits against the width; the spaces skipped above are not counted.
  size_t used = 0;
  auto room = [&]() { return width == 0 || used < width; };
  if (room() && (*p == u'+' || *p == u'-')) {
    ++p;
    ++used;
  }
  if (base == 0) {
    if (room() && *p == u'0') {
      // The prefix is taken only when a hex digit follows it and fits the width. "0x1F" is read in
      // base 16, while "0xg" falls to base 8, reads the "0" and stops at the "x".
      if ((width == 0 || used + 2 < width) && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        used += 2;
        base = 16;
      } else {
        // The zero itself is not consumed here; the digit loop reads it, so a lone "0" still
        // counts as a number.
        base = 8;
      }
    } else {
      base = 10;
    }
  }
  bool any = false;
  // Digits are stepped over without building a value, so a long run cannot overflow. With width 2,
  // "123" gives up "12" and leaves "3" for the next directive.
  while (room() && *p != 0 && DigitValue(*p) < base) {
    ++p;
    ++used;
    any = true;
  }
  return any;
}

// Interprets the few directives the patterns use (%*[^x], %*[^0-9], %*i,
// %*02d, %u, %d and literal characters) and counts the assigned
// conversions.
int Scan(const char16_t* input, const char* format) noexcept {
  // Stops at the first mismatch and returns the count so far, as scanf does. A literal after the
  // last conversion therefore cannot change the result.
  const char16_t* p = input;
  int assigned = 0;
  for (const char* f = format; *f != 0;) {
    if (*f != '%') {
      if (*p != static_cast<char16_t>(static_cast<unsigned char>(*f))) return assigned;
      ++p;
      ++f;
      continue;
    }
    ++f;
    const bool skip = *f == '*';
    if (skip) ++f;
    size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<size_t>(*f++ - '0');
    if (*f == '[') {
      // Only negated sets: "[^.]", "[^_]" and "[^0-9]".
      f += 2;
      std::string set;
      while (*f != ']') set.push_back(*f++);
      ++f;
      auto excluded = [&set](char16_t c) {
        // "0-9" is the one set read as a range; the characters of the other sets stand for
        // themselves.
        if (set == "0-9") return IsDigit(c);
        return c < 0x80 && set.find(static_cast<char>(c)) != std::string::npos;
      };
      const char16_t* start = p;
      while (*p != 0 && !excluded(*p) && (width == 0 || static_cast<size_t>(p - start) < width)) ++p;
      // A set must match at least one character, otherwise the scan ends here.
      if (p == start) return assigned;
    } else {
      const char kind = *f++;
      const int base = kind == 'i' ? 0 : 10;
      if (!ScanInteger(p, width, base)) return assigned;
    }
    if (!skip) ++assigned;
  }
  return assigned;
}

constexpr const char* kDumpNamePattern1 = "%*[^.].%*i.%*i.%*i.%*i_%*02d.%*02d_%*02d.%*02d_%u.%*[^0-9]%d.";
// Differs from the first pattern in the set before the underscore, which needs at least one
// character: "p.1.2.3.4_" fits the first pattern, "p.1.2.3.4abc_" this one.
constexpr const char* kDumpNamePattern2 = "%*[^.].%*i.%*i.%*i.%*i%*[^_]_%*02d.%*02d_%*02d.%*02d_%u.%*[^0-9]%d.";

struct NamedDump {
  int32_t pid;
  oru::string16_t kind;
  size_t index;  // into the list being reduced
};

}  // namespace

bool ParseDumpName(const oru::string16_t& path, int32_t& pid, oru::string16_t& kind) {
  // Compiled once, on the first call, and shared by later ones. Group 1 is the process id, group 2
  // the three characters of the kind.
  static const std::regex expression(
      R"(^[^.]+\.[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+[^_]*_[0-9]+\.[0-9]+_[0-9]+\.[0-9]+_([0-9]+)\.(.{3}))",
      std::regex::ECMAScript);
  const char16_t* name = FileNameOf(path);
  const std::string image = ByteImage(name);
  std::smatch match;
  if (!std::regex_search(image, match, expression)) return false;
  int64_t value = 0;
  for (char c : match[1].str()) {
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing however long the number
    // is: 2147483647 passes, 2147483648 is refused.
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  oru::string16_t upper;
  const auto at = static_cast<size_t>(match.position(2));
  for (size_t i = 0; i < 3; ++i) {
    // Taken from the wide name, not the byte image, so characters beyond ASCII survive in the
    // kind. The outputs are written only after this, so a failed parse leaves them untouched.
    upper.push_back(static_cast<char16_t>(std::towupper(static_cast<wint_t>(name[at + i]))));
  }
  pid = static_cast<int32_t>(value);
  kind.swap(upper);
  return true;
}

bool HasProcessDumpName(std::span<const ReportFileToSend> files) {
  for (const ReportFileToSend& file : files) {
    const char16_t* name = FileNameOf(file.info.path);
    // Two assigned conversions mean that both the process id and the number after the kind were
    // read.
    if (Scan(name, kDumpNamePattern1) == 2 || Scan(name, kDumpNamePattern2) == 2) return true;
  }
  return false;
}

DumpNameSummary::DumpNameSummary(const oru::vector_t<ReportFileToSend>& files) {
  for (const ReportFileToSend& file : files) {
    const uint32_t type = file.info.type;
    if (type == report_file_type::Dump || type == report_file_type::Etl) {
      int32_t pid = 0;
      oru::string16_t kind;
      if (!ParseDumpName(file.info.path, pid, kind)) continue;
      const auto found = m_processes.find(pid);
      if (found == m_processes.end()) {
        m_processes.emplace(pid, Process{kind, file.dumpTime});
      } else if (file.dumpTime < found->second.earliest) {
        // Only the time moves; the kind stays that of the first file in list order. Kind ABC at
        // time 50 followed by XYZ at 40 gives ABC with 40.
        found->second.earliest = file.dumpTime;
      }
    } else if (type == report_file_type::Bsod) {
      // The unknown time is all ones and so exceeds every real time; without the first test no
      // crash time could replace it.
      if (m_system_crash == kUnknownDumpTime || m_system_crash < file.dumpTime) m_system_crash = file.dumpTime;
    }
  }
}

void SelectRelatedDumps(const DumpNameSummary& summary, oru::vector_t<ReportFileToSend>& files) {
  // Must not grow after this loop: the maps below hold pointers to its elements.
  std::vector<NamedDump> named;
  for (size_t i = 0; i < files.size(); ++i) {
    int32_t pid = 0;
    oru::string16_t kind;
    if (ParseDumpName(files[i].info.path, pid, kind)) named.push_back({pid, kind, i});
  }
  // An ordered set of indexes: a file chosen for several reasons is kept once, and the original
  // order survives.
  std::set<size_t> kept;
  for (const auto& [pid, process] : summary.processes()) {
    std::map<oru::string16_t, const NamedDump*> others;
    for (const NamedDump& d : named) {
      const uint64_t time = files[d.index].dumpTime;
      if (d.pid == pid && d.kind == process.kind) {
        kept.insert(d.index);
      } else if (process.earliest > time && !(d.kind == process.kind)) {
        const auto found = others.find(d.kind);
        if (found == others.end()) {
          others.emplace(d.kind, &d);
        } else if (files[found->second->index].dumpTime < time) {
          found->second = &d;
        }
      }
    }
    for (const auto& entry : others) kept.insert(entry.second->index);
  }
  // Without this test the all-ones value would serve as the limit and keep every file whose name
  // parses.
  if (summary.systemCrashTime() != kUnknownDumpTime) {
    for (const NamedDump& d : named) {
      if (files[d.index].dumpTime <= summary.systemCrashTime()) kept.insert(d.index);
    }
  }
  oru::vector_t<ReportFileToSend> result;
  for (size_t index : kept) result.push_back(files[index]);
  files.swap(result);
}

oru::string16_t MakeString16FromRange(const char16_t* first, size_t length) {
  return oru::string16_t(first, first + length);
}

int32_t EqualsNoCaseAscii8(const char16_t* first16, size_t length16, const char* first8, size_t length8) noexcept {
  const size_t n = length16 < length8 ? length16 : length8;
  for (size_t i = 0; i < n; ++i) {
    int32_t a = first16[i];
    // A byte of 0x80 or more turns negative and so never equals a 16-bit character: 0xE9 becomes
    // -23 and sorts below U+00E9, which is 233.
    int32_t b = static_cast<signed char>(first8[i]);
    if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    if (a != b) return a < b ? -1 : 1;
  }
  if (length16 == length8) return 0;
  return length16 < length8 ? -1 : 1;
}

WideLiteralRange MakeWideLiteralRange(const char16_t* literal) noexcept {
  const char16_t* last = literal;
  while (last != literal + 8 && *last != 0) ++last;
  return {literal, last};
}

}  // namespace error_reporting
