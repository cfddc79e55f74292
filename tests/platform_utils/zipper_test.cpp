/*
 * Tests the archive writer and the extractor on real files in temporary folders, with Python's
 * zipfile as the independent other side: it reads what the writer makes, and makes or damages what
 * the extractor reads. Writer tests follow one object through Open, adds and Close, and look at
 * which failures leave it usable and which end the adding. Extractor tests compare whole folder
 * trees, both the destination and the folder around it, because a refused archive must leave
 * neither extracted nor staged files behind.
 */
#include "platform_utils/zipper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/outside_zip.h"
#include "doubles/scoped_current_directory.h"
#include "doubles/scoped_tz.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "platform_utils/module_tracer_scope.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/content_limits.h"
#include "win32/system/last_error.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_zone.h"

namespace zipper {
namespace {

using oru::test::TempFolder;

using Entry = oru::test::OutsideZipEntry;

// The archive as python3's zipfile reads it; its CRCs must check out.
std::vector<Entry> ReadZip(const std::string& path) {
  oru::test::OutsideZip zip = oru::test::ReadOutsideZip(path);
  EXPECT_TRUE(zip.ok) << path << ": " << zip.error;
  // A member of a local object is not moved on return by itself; without the explicit move all
  // entry data would be copied.
  return std::move(zip.entries);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// The first term repeats every 256 bytes and the second shifts it every 128, so byte 0 is 0 but
// byte 256 is 2. A block taken from a wrong offset therefore differs even when it is off by a
// multiple of 256.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
  return bytes;
}

// The range must lie within bytes; nothing is clamped here, and iterators past the end would be
// undefined behaviour.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Converts through a NUL-terminated pointer, so text behind an embedded NUL would not survive.
oru::string16_t W(const std::u16string& text) { return oru::string16_t(text.c_str()); }

TEST(ZipWriterTest, RangesBecomeChunksOfExactlyTheirBytes) {
  TempFolder dir;
  const std::vector<uint8_t> content = Pattern(20000);
  oru::test::WriteFileBytes(dir.File("trace.log"), content);
  ZipWriter writer(1);
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  // Each range becomes an entry of its own, with its index appended to the given name. The ranges
  // have gaps between them, so a writer that ignored the offsets would store the wrong bytes.
  const FileRange ranges[] = {{0, 10}, {100, 5000}, {9000, 4096}};
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"N", ranges, 3, false));
  // Only 1000 of the 5000 bytes exist behind offset 19000 in a file of 20000. The range is cut at
  // the end of the file and the add still succeeds; numbering starts again at chunk0 for the new
  // call.
  const FileRange past_end[] = {{19000, 5000}};
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"tail", past_end, 1, false));
  // With a count of zero the add succeeds without creating an entry, which is why no name with
  // "none" appears below.
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"none", ranges, 0, false));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"N.chunk0", "N.chunk1", "N.chunk2", "tail.chunk0"}));
  EXPECT_EQ(Bytes(entries[0].data), Slice(content, 0, 10));
  EXPECT_EQ(Bytes(entries[1].data), Slice(content, 100, 5000));
  EXPECT_EQ(Bytes(entries[2].data), Slice(content, 9000, 4096));
  EXPECT_EQ(Bytes(entries[3].data), Slice(content, 19000, 1000));
}

TEST(ZipWriterTest, AWholeFileIsNamedAfterItsPathUnlessNamed) {
  TempFolder root;
  std::filesystem::create_directories(root.File("a/b"));
  oru::test::WriteFileBytes(root.File("a/b/trace.log"), {1, 2, 3});
  ::win32::ScopedDriveRoot c(u'C', root.path());
  // This folder exists only below the mapped drive, so the drive root has to be in place first. It
  // is what lets the bare name trace.log resolve.
  oru::test::ScopedCurrentDirectory current(u"C:\\a\\b");
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(u"C:\\out.zip")));
  // A null name and an empty one both mean the last component of the path, with either kind of
  // slash. A given name is kept whole, including its folder part. Equal names are not merged:
  // trace.log ends up in the archive three times.
  EXPECT_TRUE(writer.AddFile(W(u"C:\\a\\b\\trace.log"), nullptr));
  EXPECT_TRUE(writer.AddFile(W(u"C:/a/b/trace.log"), u""));
  EXPECT_TRUE(writer.AddFile(W(u"trace.log"), nullptr));
  EXPECT_TRUE(writer.AddFile(W(u"C:\\a\\b\\trace.log"), u"named/inside.log"));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(root.File("out.zip"));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"trace.log", "trace.log", "trace.log", "named/inside.log"}));
  for (const Entry& e : entries) EXPECT_EQ(Bytes(e.data), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ZipWriterTest, AMissingFileLeavesTheWriterUsable) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("there"), {7});
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  ::win32::SetLastError(1234);
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("missing")), nullptr));
  // The caller's last error must come through the failed add unchanged, so a value is planted
  // beforehand.
  EXPECT_EQ(::win32::GetLastError(), 1234u);
  // A missing file is not recorded as an error of the writer, which is why the next add still
  // works; a file that exists but cannot be opened is treated differently.
  EXPECT_EQ(writer.last_error(), 0);
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("there")), nullptr));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), std::vector<std::string>{"there"});
}

TEST(ZipWriterTest, AFileThatCannotBeOpenedEndsTheAdding) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("held"), {7});
  oru::test::WriteFileBytes(dir.File("other"), {8});
  // Share mode 0 denies every other open while this handle lives, so the file exists but cannot be
  // read.
  const ::win32::HANDLE held = ::win32::CreateFileW(dir.Wide("held").c_str(), ::win32::GENERIC_WRITE, 0, nullptr,
                                                    ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("other")), u"before"));
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("held")), nullptr));
  EXPECT_EQ(writer.last_error(), -1);
  // This file was added without trouble a moment ago; the refusal now comes from the recorded
  // error and not from the file. Metadata is refused in the same way.
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("other")), nullptr));
  EXPECT_FALSE(writer.AddMetadata("{}", 2));
  ::win32::CloseHandle(held);
  // Closing still succeeds after the error and finishes the archive with what was added before it.
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), std::vector<std::string>{"before"});
}

TEST(ZipWriterTest, CancellationLeavesAPartialEntryAndAReadableArchive) {
  TempFolder dir;
  const std::vector<uint8_t> content = Pattern(3 * 4096 + 5);
  oru::test::WriteFileBytes(dir.File("big"), content);
  oru::test::WriteFileBytes(dir.File("small"), {1});
  int asked = 0;
  // Answers no the first time and yes the second. The writer asks before each block of 4096 bytes,
  // so exactly one block of the 12293 gets written.
  ZipWriter writer(0, [&] { return ++asked == 2; });
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("big")), nullptr));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(writer.last_error(), -1);
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("small")), nullptr));
  // The count has not moved: once cancelled, the writer refuses further adds without asking again.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(Names(entries), std::vector<std::string>{"big"});
  // The cut entry stays in the archive with a checksum that matches its shortened data, since
  // reading it back verifies the CRC.
  EXPECT_EQ(Bytes(entries[0].data), Slice(content, 0, 4096));
}

TEST(ZipWriterTest, OpeningAnExistingArchiveAddsBehindItsEntries) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1, 2});
  {
    // No Close here: leaving the scope must complete the archive, or the second writer would find
    // nothing valid to append to.
    ZipWriter writer;
    ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
    EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"first"));
  }
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"second"));
  // Adding a name the archive already holds appends another entry and replaces nothing.
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"first"));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), (std::vector<std::string>{"first", "second", "first"}));
  // The folder of the archive must exist; opening does not create it. The same writer object may
  // be opened again after Close.
  EXPECT_FALSE(writer.Open(W(dir.Wide("none/out.zip"))));
}

TEST(ZipWriterTest, LevelZeroStoresAndLevelOneDeflates) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), std::vector<uint8_t>(10000, 'a'));
  for (int32_t level : {0, 1}) {
    const std::string name = "level" + std::to_string(level) + ".zip";
    ZipWriter writer(level);
    ASSERT_TRUE(writer.Open(W(dir.Wide(name))));
    EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), nullptr));
    // The length is passed apart from the text: 7 is the number of bytes in {"a":1}.
    EXPECT_TRUE(writer.AddMetadata("{\"a\":1}", 7));
    EXPECT_TRUE(writer.Close());
    const std::vector<Entry> entries = ReadZip(dir.File(name));
    ASSERT_EQ(entries.size(), 2u);
    // Method 0 is stored and 8 is deflated in the ZIP format; the level applies to the metadata
    // entry as well as to files.
    for (const Entry& e : entries) EXPECT_EQ(e.method, level == 0 ? 0u : 8u) << e.name;
    EXPECT_EQ(entries[0].data, std::string(10000, 'a'));
    EXPECT_EQ(entries[1].name, "metadata.json");
    EXPECT_EQ(std::string(entries[1].data.begin(), entries[1].data.end()), "{\"a\":1}");
  }
  EXPECT_LT(std::filesystem::file_size(dir.File("level1.zip")), std::filesystem::file_size(dir.File("level0.zip")));
}

// Packs the date into the upper 16 bits and the time into the lower 16. 2023-11-15 gives 43, 11
// and 15, thus 0x576F; 01:13:20 gives 1, 13 and 10, thus 0x09AA. Seconds are halved, so an odd
// second is lost. The year must not be below 1980.
uint32_t ExpectedDos(::win32::WORD year, ::win32::WORD month, ::win32::WORD day, ::win32::WORD hour,
                     ::win32::WORD minute, ::win32::WORD second) {
  return (static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
         static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(ZipWriterTest, EntriesAreDatedInLocalDosTime) {
  // The sign in a POSIX zone string is reversed: the offset is what has to be added to local time
  // to reach UTC, so -3 lies east of Greenwich.
  win32::test::ScopedTz tz("XYZ-3");  // UTC+3, no daylight saving
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  // 2023-11-14 22:13:20 UTC
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("f").c_str(), times, 0), 0);
  ::win32::SYSTEMTIME now{2024, 2, 0, 29, 23, 30, 10, 0};
  ::win32::FILETIME now_file_time{};
  ASSERT_TRUE(::win32::SystemTimeToFileTime(&now, &now_file_time));
  ::win32::ManualClock clock(::win32::FileTimeToUint64(now_file_time));
  ::win32::ScopedClockOverride clock_override(clock);

  // Three hours after 22:13:20 UTC it is already the next day, so a writer that used UTC would get
  // the day wrong as well as the hour.
  EXPECT_EQ(GetFileDosDateTime(W(dir.Wide("f"))), ExpectedDos(2023, 11, 15, 1, 13, 20));
  // Zero stands for a file whose time cannot be read.
  EXPECT_EQ(GetFileDosDateTime(W(dir.Wide("missing"))), 0u);
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), nullptr));
  EXPECT_TRUE(writer.AddMetadata("{}", 2));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].dos_date, ExpectedDos(2023, 11, 15, 1, 13, 20));
  // Metadata has no file behind it and takes the clock. 23:30:10 UTC on 29 February 2024 is
  // 02:30:10 local time on 1 March, which crosses a leap day and a month end.
  EXPECT_EQ(entries[1].dos_date, ExpectedDos(2024, 3, 1, 2, 30, 10));

  // A time before 1980 has no DOS form: the entry takes the format's first
  // day, 1980-01-01 00:00.
  struct timespec old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("f").c_str(), old, 0), 0);
  ZipWriter undated;
  ASSERT_TRUE(undated.Open(W(dir.Wide("undated.zip"))));
  EXPECT_TRUE(undated.AddFile(W(dir.Wide("f")), nullptr));
  EXPECT_TRUE(undated.Close());
  EXPECT_EQ(ReadZip(dir.File("undated.zip")).at(0).dos_date, ExpectedDos(1980, 1, 1, 0, 0, 0));
}

// The limit lies one below the 32-bit maximum: 0xFFFFFFFE still fits, while 0xFFFFFFFF in a length
// field is itself the sign that the real length is stored in the ZIP64 data.
TEST(ZipWriterTest, Zip64FromTheFirstLengthThatNoLongerFits) {
  const struct {
    uint64_t length;
    bool zip64;
  } cases[] = {{0, false},           {4096, false},         {0xFFFFFFFEull, false},
               {0xFFFFFFFFull, true}, {0x100000000ull, true}, {~uint64_t{0}, true}};
  for (const auto& c : cases) EXPECT_EQ(NeedsZip64(c.length), c.zip64) << c.length;
}

TEST(ZipWriterTest, ANameThatDoesNotConvertThrows) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  // Half of a surrogate pair has no UTF-8 form, so the entry name cannot be converted.
  const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
  EXPECT_THROW(writer.AddFile(W(dir.Wide("f")), lone_surrogate), std::bad_cast);
  // The exception leaves no error behind and no half-made entry: the next add succeeds, and its
  // entry is the only one in the archive. Its name is stored as UTF-8, with U+00E9 as the bytes C3
  // A9.
  EXPECT_EQ(writer.last_error(), 0);
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"caf\u00E9"));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), std::vector<std::string>{"caf\xC3\xA9"});
}

TEST(ZipWriterTest, AddsRefuseWithoutAnArchive) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  ZipWriter writer;
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("f")), nullptr));
  EXPECT_FALSE(writer.AddMetadata("{}", 2));
  // Close counts as successful even when nothing was ever opened.
  EXPECT_TRUE(writer.Close());
}

// Lets any bytes travel as a command argument, which could not hold a NUL itself. An empty string
// becomes "-", which the script turns back into no bytes.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable must be unsigned: as a signed char, 0xFF would be negative and index in
  // front of the digit table.
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex.empty() ? "-" : hex;
}

// Writes the archive with python3's zipfile: entries of the given raw names
// (bytes as given, no language-encoding flag) and data, with the method
// ("stored", "deflated", "bzip2").
constexpr const char* kZipMaker = R"(
import sys, zipfile
path, method = sys.argv[1], {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED, 'bzip2': zipfile.ZIP_BZIP2}[sys.argv[2]]
class Raw(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits
unhex = lambda t: b'' if t == '-' else bytes.fromhex(t)
with zipfile.ZipFile(path, 'w', method) as z:
    args = sys.argv[3:]
    for n, d in zip(args[0::2], args[1::2]):
        raw = unhex(n)
        info = Raw(raw.decode('latin-1'), (2020, 1, 2, 3, 4, 6))
        info.raw = raw
        info.compress_type = method
        z.writestr(info, unhex(d))
)";

// Passes path and method first, then name and data in turn, as the script pairs them up; entries
// keep the given order in the archive. The ASSERT leaves only this helper, so the calling test
// continues after a failure here.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
             const std::string& method = "deflated") {
  std::vector<std::string> arguments{path, method};
  for (const auto& [name, data] : entries) {
    arguments.push_back(Hex(name));
    arguments.push_back(Hex(data));
  }
  std::string output;
  ASSERT_EQ(oru::test::RunPython(kZipMaker, arguments, &output), 0) << output;
}

// Every file below the folder by its relative path ("/" between levels) with
// its bytes; a link shows as "->", an empty folder as "<dir>".
std::map<std::string, std::string> Tree(const std::string& folder) {
  // A sorted map makes comparisons independent of the order in which the file system lists its
  // entries.
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(folder).string();
    // Links have to be tested first, because is_directory follows them and would report a linked
    // folder as a folder of the tree.
    if (it->is_symlink()) {
      tree[relative] = "->";
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      // A folder with content gets no entry of its own, as its files already show it. The size of
      // the map therefore counts files, links and empty folders.
      if (std::filesystem::is_empty(it->path())) tree[relative] = "<dir>";
    } else {
      const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(it->path().string());
      tree[relative] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

std::string Read(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(UnzipTest, FoldersAndFilesLandBelowTheDestination) {
  TempFolder dir;
  // Covers an explicit folder entry, a file whose folder has no entry of its own, a file at the
  // top, and backslashes, which must separate folders just as slashes do.
  MakeZip(dir.File("in.zip"), {{"dir/", ""}, {"other/a.txt", "alpha"}, {"top.txt", "top"}, {"x\\y\\z.txt", "zed"}});
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("out/dir")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("out/dir")));
  EXPECT_EQ(Read(dir.File("out/other/a.txt")), "alpha");
  EXPECT_EQ(Read(dir.File("out/top.txt")), "top");
  EXPECT_EQ(Read(dir.File("out/x/y/z.txt")), "zed");
  // A destination that ends in a backslash must work like one that does not.
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("second") + u"\\")));
  EXPECT_EQ(Read(dir.File("second/x/y/z.txt")), "zed");
}

TEST(UnzipTest, AnExistingFileIsNeverOverwrittenAndNothingIsAdded) {
  TempFolder dir;
  // The conflict sits in the middle: first.txt could already have been written when taken.txt is
  // reached, and must not remain.
  MakeZip(dir.File("in.zip"), {{"first.txt", "1"}, {"taken.txt", "new"}, {"after.txt", "3"}});
  std::filesystem::create_directory(dir.File("out"));
  oru::test::WriteFileBytes(dir.File("out/taken.txt"), {'o', 'l', 'd'});
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer scope(&tracer);
  EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Tree(dir.File("out")), (std::map<std::string, std::string>{{"taken.txt", "old"}}));
  EXPECT_EQ(Tree(dir.path()).size(), 2u);  // in.zip, out/taken.txt: nothing staged is left
  const auto lines = tracer.Lines();
  // One conflict gives exactly one trace line, and the line names the entry that was in the way.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_NE(lines[0].text.find("taken.txt: it is already there"), std::string::npos) << lines[0].text;
}

TEST(UnzipTest, FilesAlreadyThereStayBesideTheExtractedOnes) {
  TempFolder dir;
  MakeZip(dir.File("in.zip"), {{"sub/new.txt", "n"}, {"top.txt", "t"}});
  // The folder sub exists on both sides, so it has to be merged: moving a staged sub over it as a
  // whole would lose old.txt.
  std::filesystem::create_directories(dir.File("out/sub"));
  oru::test::WriteFileBytes(dir.File("out/sub/old.txt"), {'o'});
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Tree(dir.File("out")),
            (std::map<std::string, std::string>{{"sub/new.txt", "n"}, {"sub/old.txt", "o"}, {"top.txt", "t"}}));
  // The archive and the three files below out; a staging folder left behind would add to the
  // count.
  EXPECT_EQ(Tree(dir.path()).size(), 4u);
}

TEST(UnzipTest, NamesThatLeaveTheDestinationAreRefused) {
  TempFolder dir;
  TempFolder outside;
  std::filesystem::create_directory(dir.File("out"));
  // The link sits inside the destination but points out of it, so a name that looks harmless as
  // text, link/x, would still write outside.
  std::filesystem::create_directory_symlink(outside.path(), dir.File("out/link"));
  // Parent steps with either slash, also hidden behind a folder; drive and root paths; a way
  // through the link and the link itself; a colon inside a name; and a byte that cannot occur in
  // UTF-8.
  const std::string escapes[] = {"..\\x",          "../x",          "sub/../../x", "C:\\x", "C:x",
                                 "/x",             "\\x",           "link/x",      "link",  "sub/a:b",
                                 std::string("bad\xFF.txt")};
  for (const std::string& name : escapes) {
    SCOPED_TRACE(name);
    // The bad name stands between two good ones, to show that neither the entry before it nor the
    // one after it is kept.
    MakeZip(dir.File("in.zip"), {{"fine.txt", "ok"}, {name, "evil"}, {"after.txt", "late"}});
    EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
    // All or nothing: the good entries before the bad one are not left either.
    EXPECT_EQ(Tree(dir.File("out")), (std::map<std::string, std::string>{{"link", "->"}}));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // This is where a single parent step from out would have put the file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
  }
}

TEST(UnzipTest, AMissingArchiveIsTracedAndFalse) {
  TempFolder dir;
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer scope(&tracer);
  EXPECT_FALSE(UnzipToFolder(W(dir.Wide("missing.zip")), W(dir.Wide("out"))));
  ASSERT_EQ(tracer.Lines().size(), 1u);
  EXPECT_EQ(tracer.Lines()[0].level, 300u);
  EXPECT_NE(tracer.Lines()[0].text.find("(unzipFile.IsValid()),(bool) failed: result = false"), std::string::npos)
      << tracer.Lines()[0].text;
  // The destination is not created either when there is no archive to read.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

// Damages the entry of the archive: "flip" inverts one byte of its stored
// data at the offset; "method" writes another method number into its local
// and central headers.
constexpr const char* kZipDamage = R"(
import sys, struct, zipfile
path, name, mode, value = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3], int(sys.argv[4])
data = bytearray(open(path, 'rb').read())
info = [i for i in zipfile.ZipFile(path).infolist() if i.orig_filename.encode('cp437') == name][0]
at = info.header_offset
n, e = struct.unpack('<HH', data[at + 26:at + 30])
if mode == 'flip':
    data[at + 30 + n + e + value] ^= 0xFF
else:
    data[at + 8:at + 10] = struct.pack('<H', value)
    c = data.find(b'PK\x01\x02')
    while c >= 0:
        if struct.unpack('<I', data[c + 42:c + 46])[0] == at:
            data[c + 10:c + 12] = struct.pack('<H', value)
        c = data.find(b'PK\x01\x02', c + 4)
open(path, 'wb').write(data)
)";

// The value means an offset into the entry's stored, possibly compressed, bytes for "flip", and
// the new method number for "method". An offset has to lie within those bytes, or the script would
// damage whatever follows the entry.
void DamageZip(const std::string& path, const std::string& name, const std::string& mode, int value) {
  std::string output;
  ASSERT_EQ(oru::test::RunPython(kZipDamage, {path, Hex(name), mode, std::to_string(value)}, &output), 0) << output;
}

std::string PatternText(size_t size) {
  const std::vector<uint8_t> bytes = Pattern(size);
  return std::string(bytes.begin(), bytes.end());
}

// Archives made by python3's zipfile, each checked by the outcome and by the
// files it leaves.
TEST(UnzipTest, ArchivesOfAnotherToolByOutcomeAndBytesWritten) {
  // 200 copies of 44 bytes make 8800 bytes of very repetitive text, next to 9000 bytes of changing
  // pattern and an empty folder.
  const std::string text = "the quick brown fox jumps over the lazy dog\n";
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += text;
  const std::vector<std::pair<std::string, std::string>> entries{
      {"dir/", ""}, {"a.bin", PatternText(9000)}, {"b/c.txt", repeated}};
  const std::map<std::string, std::string> all{{"dir", "<dir>"}, {"a.bin", PatternText(9000)}, {"b/c.txt", repeated}};
  // A flipped byte in a stored entry leaves all lengths and the structure intact, so only the
  // checksum can reveal it. In a compressed entry the decoder may stumble first; either way the
  // extraction has to fail.
  const struct {
    const char* what;
    const char* method;
    const char* damage;  // "", "flip" or "method"
    std::string damaged_entry;
    int value;
    bool extracted;
  } cases[] = {
      {"stored", "stored", "", "", 0, true},
      {"deflated", "deflated", "", "", 0, true},
      {"bzip2 (method 12)", "bzip2", "", "", 0, true},
      {"stored, a byte flipped", "stored", "flip", "b/c.txt", 100, false},
      {"deflated, a byte flipped", "deflated", "flip", "a.bin", 1000, false},
      {"bzip2, a byte flipped", "bzip2", "flip", "a.bin", 1000, false},
      {"a method that cannot be decoded (18)", "stored", "method", "b/c.txt", 18, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    MakeZip(dir.File("in.zip"), entries, c.method);
    // Rows with an empty damage text use the archive as Python wrote it.
    if (c.damage[0] != '\0') DamageZip(dir.File("in.zip"), c.damaged_entry, c.damage, c.value);
    oru::test::MemoryTracer tracer;
    oru::test::ScopedModuleTracer scope(&tracer);
    EXPECT_EQ(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))), c.extracted);
    if (c.extracted) {
      EXPECT_EQ(Tree(dir.File("out")), all);
    } else {
      // Nothing half-written: no destination, nothing staged beside it.
      EXPECT_EQ(Tree(dir.path()).size(), 1u);
      // The tree above holds just in.zip, although dir/ and perhaps a.bin were good. An empty
      // folder left at out would have counted too, and this names it directly.
      EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
      EXPECT_FALSE(tracer.Lines().empty());
    }
  }
}

TEST(UnzipTest, ANulInAnEntryNameFailsTheExtraction) {
  TempFolder dir;
  // The length of 10 is needed: built from the literal alone, the string would end at the NUL and
  // be just "b".
  MakeZip(dir.File("in.zip"), {{"a.txt", "a"}, {std::string("b\0evil.txt", 10), "b"}});
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer scope(&tracer);
  EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Tree(dir.path()).size(), 1u);
  ASSERT_FALSE(tracer.Lines().empty());
  // The name must be refused and not shortened to "b", which would put the data under a different
  // name than the archive states.
  EXPECT_NE(tracer.Lines()[0].text.find("An entry name holds a NUL"), std::string::npos) << tracer.Lines()[0].text;
}

// 65 535 entries still fit the classic end record; 65 536 need the ZIP64 one.
constexpr const char* kManyEntries = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d%d/f%d' % (i % 16, i), 'entry %d' % i)
)";

// One count a test, so that the two long extractions run side by side.
class UnzipManyEntriesTest : public ::testing::TestWithParam<int> {};

TEST_P(UnzipManyEntriesTest, AnArchiveOfThisManyEntriesExtractsWhole) {
  const int count = GetParam();
  TempFolder dir;
  std::string output;
  ASSERT_EQ(oru::test::RunPython(kManyEntries, {dir.File("in.zip"), std::to_string(count)}, &output), 0) << output;
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  const std::map<std::string, std::string> tree = Tree(dir.File("out"));
  // The tree is keyed by path, so the full count also shows that no two entries landed on the same
  // file.
  ASSERT_EQ(tree.size(), static_cast<size_t>(count));
  // Samples from the start, the middle and the end are compared by content; entry 4097, for
  // example, is d1/f4097, as 4097 % 16 is 1.
  for (int i : {0, 1, 4097, count - 1}) {
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::string name = "d";
    name += std::to_string(i % 16);
    name += "/f";
    name += std::to_string(i);
    EXPECT_EQ(tree.at(name), "entry " + std::to_string(i));
  }
  size_t bytes = 0;
  for (const auto& [name, data] : tree) bytes += data.size();
  size_t expected = 0;
  // Each file holds "entry ", 6 bytes, and its number, so entry 42 has 8 bytes. The sum covers the
  // files that were not sampled: a cut or empty one would make it fall short.
  for (int i = 0; i < count; ++i) expected += 6 + std::to_string(i).size();
  EXPECT_EQ(bytes, expected);
}

// The count becomes the test's name suffix, so a failure shows which side of the limit broke.
INSTANTIATE_TEST_SUITE_P(EntryCounts, UnzipManyEntriesTest, ::testing::Values(65535, 65536),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST(UnzipTest, AnArchiveThatExpandsPastItsCapsIsRefusedWhole) {
  TempFolder dir;
  std::string output;
  ASSERT_EQ(oru::test::RunPython("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.writestr('small.txt', 'fine')\n"
                                 "    z.writestr('zeros', bytes(3 << 20))\n",
                                 {dir.File("in.zip")}, &output),
            0)
      << output;
  // Each row tightens one cap and leaves the others wide: 2 MiB in total for a 3 MiB entry, 200
  // times the archive size once past 1 MiB, or one entry where there are two. The trace text then
  // proves which cap refused.
  const struct {
    const char* what;
    ExtractLimits limits;
    const char* trace;
  } cases[] = {
      {"total", ExtractLimits{2u << 20, 1000000, 0, 100}, "expands to more than 2097152 bytes"},
      {"ratio", ExtractLimits{1u << 30, 200, 1u << 20, 100}, "expands more than 200 times its size"},
      {"entries", ExtractLimits{1u << 30, 1000000, 0, 1}, "unzipFile.IsValid()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oru::test::MemoryTracer tracer;
    oru::test::ScopedModuleTracer scope(&tracer);
    EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out")), c.limits));
    // small.txt is within the total and ratio caps and comes first in the archive, yet it must not
    // remain either.
    EXPECT_EQ(Tree(dir.path()).size(), 1u);
    ASSERT_FALSE(tracer.Lines().empty());
    EXPECT_NE(tracer.Lines()[0].text.find(c.trace), std::string::npos) << tracer.Lines()[0].text;
  }
  // The defaults take it: 3 MiB from an archive of a few KiB is under 1 GiB,
  // though not under 200 times its size once past 1 MiB.
  EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  // With the ratio cap raised to 1000000 the same archive extracts, so the refusals were due to
  // the caps and not to the archive.
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out")), ExtractLimits{1u << 30, 1000000, 0, 100}));
  EXPECT_EQ(Tree(dir.File("out")).at("zeros").size(), 3u << 20);
}

// Where none is given, an extraction takes the limits the process is
// configured with at that time.
TEST(UnzipTest, WithoutLimitsOfItsOwnAnExtractionTakesTheConfiguredOnes) {
  TempFolder dir;
  MakeZip(dir.File("in.zip"), {{"a.txt", "alpha"}, {"b.txt", "beta"}});
  // The limits belong to the whole process, so they are saved here and put back for the tests that
  // follow.
  const ::win32::ContentLimits before = ::win32::GetContentLimits();
  ::win32::ContentLimits one_entry;
  one_entry.archive_max_entries = 1;
  ::win32::SetContentLimits(one_entry);
  // The answer is kept in a variable so that the old limits are back before anything is checked.
  const bool refused = !UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out")));
  ::win32::SetContentLimits(before);
  EXPECT_TRUE(refused);
  EXPECT_EQ(Tree(dir.path()).size(), 1u) << "nothing extracted, nothing staged left";
  // Nothing but the configured limits has changed since the refusal: they are looked up at each
  // call and not remembered from the first.
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Read(dir.File("out/b.txt")), "beta");
}

// What the product writes, as three outside tools read it: 65 536 entries
// need the ZIP64 end records.
TEST(ZipWriterTest, OutsideToolsReadAnArchiveOf65536Entries) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {'z'});
  ZipWriter writer(1);
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  // The same single byte 65536 times: the number of entries is one more than a 16-bit count can
  // hold, while the data stays tiny.
  const std::vector<FileRange> ranges(65536, FileRange{0, 1});
  ASSERT_TRUE(writer.AddFileRanges(W(dir.Wide("f")), u"e", ranges.data(), 65536, false));
  ASSERT_TRUE(writer.Close());
  const oru::test::OutsideZip zip = oru::test::ReadOutsideZip(dir.File("out.zip"), false);
  EXPECT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.entries.size(), 65536u);
  std::string output;
  // unzip tests every entry and reports through its exit code; zipinfo then shows the count it
  // took from the end records.
  EXPECT_EQ(oru::test::RunCommand("unzip -tqq '" + dir.File("out.zip") + "'", &output), 0) << output;
  EXPECT_EQ(oru::test::RunCommand("zipinfo -h '" + dir.File("out.zip") + "'", &output), 0) << output;
  EXPECT_NE(output.find("number of entries: 65536"), std::string::npos) << output;
  // And the product reads its own.
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("out.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Tree(dir.File("out")).size(), 65536u);
}

// An entry of more than 4 GiB, from a sparse file: made by the product and
// read by zipfile, made by zipfile and read by the product.
TEST(ZipLargeTest, AnEntryOver4GiBBothWays) {
  TempFolder dir;
  // 4 GiB plus 4113 bytes: a length cut to 32 bits would come out as 4113 and not pass for the
  // real one.
  constexpr uint64_t kSize = (uint64_t{1} << 32) + 4096 + 17;
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  // f_bavail counts the blocks that an unprivileged user may still take, in units of f_frsize.
  const uint64_t free_bytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  // The source is sparse and takes next to no space, but extracted copies are written out in full,
  // with room needed for the archives besides.
  if (free_bytes < 3 * kSize) {
    GTEST_SKIP() << "needs " << 3 * kSize << " bytes free for the extracted copies, the disk has " << free_bytes;
  }
  const std::string source = dir.File("big");
  {
    const int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Written exactly at offset 2^32. If that offset were cut to 32 bits anywhere, these bytes
    // would land on "head". The gaps between the three marks are holes and read as zeros.
    ASSERT_EQ(::pwrite(fd, "past4G", 6, int64_t{1} << 32), 6);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(kSize - 4)), 4);
    ::close(fd);
  }
  // Compares the length and the three marks only, which spares reading 4 GiB. A failed ASSERT in
  // here leaves the lambda, not the test.
  auto check = [&](const std::string& path) {
    ASSERT_EQ(std::filesystem::file_size(path), kSize);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[8] = {};
    EXPECT_EQ(::pread(fd, bytes, 4, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "head");
    EXPECT_EQ(::pread(fd, bytes, 6, int64_t{1} << 32), 6);
    EXPECT_EQ(std::string(bytes, 6), "past4G");
    EXPECT_EQ(::pread(fd, bytes, 4, static_cast<off_t>(kSize - 4)), 4);
    EXPECT_EQ(std::string(bytes, 4), "tail");
    ::close(fd);
  };
  // Long runs of zeros compress extremely well, so the ratio cap is set out of reach, and the
  // total is raised to 8 GiB to admit the entry.
  const ExtractLimits roomy{uint64_t{8} << 30, uint64_t{1} << 40, 0, 10};
  {
    ZipWriter writer(1);
    ASSERT_TRUE(writer.Open(W(dir.Wide("product.zip"))));
    ASSERT_TRUE(writer.AddFile(W(dir.Wide("big")), u"big"));
    ASSERT_TRUE(writer.Close());
    const oru::test::OutsideZip zip = oru::test::ReadOutsideZip(dir.File("product.zip"), false);
    EXPECT_TRUE(zip.ok) << zip.error;
    ASSERT_EQ(zip.entries.size(), 1u);
    // The size as zipfile reports it must be the full 64-bit one.
    EXPECT_EQ(zip.entries[0].size, kSize);
    EXPECT_TRUE(UnzipToFolder(W(dir.Wide("product.zip")), W(dir.Wide("mine")), roomy));
    check(dir.File("mine/big"));
    // Removes the first extracted copy and its archive before the second half, so that two full
    // copies do not fill the disk at once. The source stays, because Python packs it next.
    std::filesystem::remove_all(dir.File("mine"));
    std::filesystem::remove(dir.File("product.zip"));
  }
  std::string output;
  ASSERT_EQ(oru::test::RunPython("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                                 "    z.write(sys.argv[2], 'big')\n",
                                 {dir.File("theirs.zip"), source}, &output),
            0)
      << output;
  // The opposite direction: the ZIP64 lengths were written by zipfile, and the extractor has to
  // read them.
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("theirs.zip")), W(dir.Wide("out")), roomy));
  check(dir.File("out/big"));
}

}  // namespace
}  // namespace zipper
