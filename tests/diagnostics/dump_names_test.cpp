#include "diagnostics/dump_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace error_reporting {
namespace {

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

constexpr uint64_t kHour = 36'000'000'000;  // 100-ns units
constexpr uint64_t kMinute = kHour / 60;

ReportFileToSend File(const std::u16string& path, uint64_t time, uint32_t type = report_file_type::Trace) {
  ReportFileToSend file;
  file.info.type = type;
  file.info.path = oru::string16_t(path.c_str());
  file.dumpTime = time;
  return file;
}

std::vector<std::u16string> Paths(const oru::vector_t<ReportFileToSend>& files) {
  std::vector<std::u16string> paths;
  for (const ReportFileToSend& f : files) paths.push_back(Str(f.info.path));
  return paths;
}

TEST(ParseDumpNameTest, NamesGiveTheProcessAndItsKind) {
  const struct {
    const char16_t* path;
    bool parses;
    int32_t pid;
    const char16_t* kind;
  } cases[] = {
      {u"C:\\r\\TRQ.21.3.10.394_03.05_14.07_1234.dmp", true, 1234, u"DMP"},
      {u"C:\\r\\TRQ.21.3.10.394b_03.05_14.07_1234.svc.etl", true, 1234, u"SVC"},
      {u"TRQ.21.3.10.394_03.05_14.07_1234.dmpx", true, 1234, u"DMP"},
      {u"D:TRQ.21.3.10.0_12.31_23.59_0042.GuI.log", true, 42, u"GUI"},
      {u"/r/TRQ.21.3.10.0_1.2_3.4_2147483647.abc", true, 2147483647, u"ABC"},
      {u"TRQ.21.3.10.0_12.31_23.59_2147483648.dmp", false, 0, u""},
      {u"TRQ.21.3.10.0_12.31_23.59_99999999999999999999.dmp", false, 0, u""},
      {u".21.3.10.0_12.31_23.59_1234.dmp", false, 0, u""},
      {u"C:\\r\\.21.3.10.0_12.31_23.59_1234.dmp", false, 0, u""},
      {u"TRQ.21.3.10_12.31_23.59_1234.dmp", false, 0, u""},
      {u"TRQ.21.3.10.0_12.31_23.59_1234.dm", false, 0, u""},
      {u"x_21.03_10.15_1234.dmp", false, 0, u""},
      {u"", false, 0, u""},
  };
  for (const auto& c : cases) {
    int32_t pid = -7;
    oru::string16_t kind(u"old");
    EXPECT_EQ(ParseDumpName(oru::string16_t(c.path), pid, kind), c.parses) << Str(oru::string16_t(c.path)).size();
    if (c.parses) {
      EXPECT_EQ(pid, c.pid);
      EXPECT_EQ(Str(kind), c.kind);
    }
  }
}

TEST(HasProcessDumpNameTest, ANameWithAProcessAndANumberAfterItsKind) {
  const struct {
    const char16_t* name;
    bool has;
  } cases[] = {
      {u"C:\\r\\TRQ.21.3.10.394_03.05_14.07_1234.svc.7.log", true},
      {u"TRQ.21.3.10.394b_03.05_14.07_1234.svc.7.log", true},  // text after the version
      {u"TRQ.0x15.3.010.394_03.05_14.07_1234.svc7", true},   // %i reads hexadecimal and octal
      {u"TRQ.21.3.10.394_03.05_14.07_1234.svc.log", false},  // no number after the kind
      {u"TRQ.21.3.10.394_03.05_14.07_.svc.7.log", false},    // no process
      {u"TRQ.21.3.10.394_003.05_14.07_1234.svc.7.log", false},  // month of three digits
      {u".21.3.10.394_03.05_14.07_1234.svc.7.log", false},
      {u"plain.log", false},
  };
  for (const auto& c : cases) {
    const ReportFileToSend file = File(c.name, 0);
    EXPECT_EQ(HasProcessDumpName(std::span<const ReportFileToSend>(&file, 1)), c.has)
        << Str(oru::string16_t(c.name)).size();
  }
  const ReportFileToSend files[] = {File(u"plain.log", 0), File(u"TRQ.21.3.10.394_03.05_14.07_1234.svc.7.log", 0)};
  EXPECT_TRUE(HasProcessDumpName(files));
  EXPECT_FALSE(HasProcessDumpName(std::span<const ReportFileToSend>()));
}

TEST(SelectRelatedDumpsTest, KeepsTheProcessesFilesAndTheNewestOtherKindBeforeItsFirstDump) {
  const uint64_t ten = 10 * kHour;
  oru::vector_t<ReportFileToSend> dumps;
  dumps.push_back(File(u"TRQ.21.3.10.0_03.05_10.30_100.aaa.dmp", ten + 30 * kMinute, report_file_type::Dump));
  dumps.push_back(File(u"TRQ.21.3.10.0_03.05_10.00_100.aaa.dmp", ten, report_file_type::Dump));
  dumps.push_back(File(u"TRQ.21.3.10.0_03.05_10.00_100.zzz.dmp", ten - kHour, report_file_type::Dump));  // kind stays
  dumps.push_back(File(u"unparsed.dmp", 0, report_file_type::Dump));
  const DumpNameSummary summary(dumps);
  ASSERT_EQ(summary.processes().size(), 1u);
  EXPECT_EQ(Str(summary.processes().at(100).kind), u"AAA");
  EXPECT_EQ(summary.processes().at(100).earliest, ten - kHour);
  EXPECT_EQ(summary.systemCrashTime(), kUnknownDumpTime);

  // The earliest dump of process 100 (kind AAA) counted from its first file.
  oru::vector_t<ReportFileToSend> one;
  one.push_back(File(u"TRQ.21.3.10.0_03.05_10.00_100.aaa.dmp", ten, report_file_type::Dump));
  const DumpNameSummary p(one);
  oru::vector_t<ReportFileToSend> traces;
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_09.00_200.bbb.log", 9 * kHour));
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_08.00_100.aaa.log", 8 * kHour));
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_09.30_300.bbb.log", 9 * kHour + 30 * kMinute));
  traces.push_back(File(u"C:\\t\\not a name.log", 9 * kHour));
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_10.30_400.bbb.log", ten + 30 * kMinute));
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_11.00_100.aaa.log", 11 * kHour));
  traces.push_back(File(u"C:\\t\\TRQ.21.3.10.0_03.05_11.00_100.ccc.log", 11 * kHour));  // same pid, other kind
  SelectRelatedDumps(p, traces);
  EXPECT_EQ(Paths(traces), (std::vector<std::u16string>{
                               u"C:\\t\\TRQ.21.3.10.0_03.05_08.00_100.aaa.log",
                               u"C:\\t\\TRQ.21.3.10.0_03.05_09.30_300.bbb.log",
                               u"C:\\t\\TRQ.21.3.10.0_03.05_11.00_100.aaa.log",
                           }));
}

TEST(SelectRelatedDumpsTest, ASystemCrashKeepsEveryNamedFileUpToIt) {
  const uint64_t eleven = 11 * kHour;
  oru::vector_t<ReportFileToSend> dumps;
  dumps.push_back(File(u"C:\\Minidump\\a.dmp", eleven - kHour, report_file_type::Bsod));
  dumps.push_back(File(u"C:\\Minidump\\b.dmp", eleven, report_file_type::Bsod));
  const DumpNameSummary summary(dumps);
  EXPECT_TRUE(summary.processes().empty());
  EXPECT_EQ(summary.systemCrashTime(), eleven);
  oru::vector_t<ReportFileToSend> traces;
  traces.push_back(File(u"TRQ.21.3.10.0_03.05_09.00_200.bbb.log", 9 * kHour));
  traces.push_back(File(u"TRQ.21.3.10.0_03.05_11.00_300.ccc.log", eleven));
  traces.push_back(File(u"TRQ.21.3.10.0_03.05_11.01_300.ccc.log", eleven + 1));
  traces.push_back(File(u"unnamed.log", 0));
  SelectRelatedDumps(summary, traces);
  EXPECT_EQ(Paths(traces), (std::vector<std::u16string>{u"TRQ.21.3.10.0_03.05_09.00_200.bbb.log",
                                                        u"TRQ.21.3.10.0_03.05_11.00_300.ccc.log"}));
}

TEST(SelectRelatedDumpsTest, EmptyAndUnnamedListsEndEmpty) {
  const DumpNameSummary summary{oru::vector_t<ReportFileToSend>()};
  oru::vector_t<ReportFileToSend> none;
  SelectRelatedDumps(summary, none);
  EXPECT_TRUE(none.empty());
  oru::vector_t<ReportFileToSend> unnamed;
  unnamed.push_back(File(u"a.log", 0));
  SelectRelatedDumps(summary, unnamed);
  EXPECT_TRUE(unnamed.empty());
}

TEST(TextRangesTest, LiteralRangesAndCaselessAsciiComparison) {
  const char16_t* short_literal = u"abc";
  const char16_t* long_literal = u"abcdefghij";
  EXPECT_EQ(MakeWideLiteralRange(short_literal).last - short_literal, 3);
  EXPECT_EQ(MakeWideLiteralRange(long_literal).last - long_literal, 8);
  EXPECT_EQ(Str(MakeString16FromRange(long_literal, 4)), u"abcd");
  const struct {
    const char16_t* wide;
    const char* narrow;
    int32_t result;
  } cases[] = {
      {u"Dump", "dUMP", 0}, {u"dum", "dump", -1}, {u"dumps", "dump", 1},
      {u"a", "b", -1},      {u"b", "A", 1},       {u"\u00e9", "\xc3", 1},  // the byte sign-extended
      {u"", "", 0},
  };
  for (const auto& c : cases) {
    const std::u16string wide(c.wide);
    const std::string narrow(c.narrow);
    EXPECT_EQ(EqualsNoCaseAscii8(wide.data(), wide.size(), narrow.data(), narrow.size()), c.result) << narrow;
  }
}

}  // namespace
}  // namespace error_reporting
