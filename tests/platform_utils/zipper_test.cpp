#include "platform_utils/zipper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/scoped_current_directory.h"
#include "doubles/scoped_tz.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "platform_utils/module_tracer_scope.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/last_error.h"
#include "win32/system_time_to_file_time.h"
#include "win32/time_zone.h"

namespace zipper {
namespace {

using oru::test::TempFolder;

struct Entry {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t method = 0;
  uint32_t dos_date = 0;
};

// The archive as minizip reads it from its own Linux path.
std::vector<Entry> ReadZip(const std::string& path) {
  std::vector<Entry> entries;
  unzFile zip = unzOpen64(path.c_str());
  EXPECT_NE(zip, nullptr) << path;
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512] = {};
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    Entry entry{name, {}, static_cast<uint32_t>(info.compression_method), static_cast<uint32_t>(info.dosDate)};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    uint8_t buffer[8192];
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) entry.data.insert(entry.data.end(), buffer, buffer + n);
    EXPECT_EQ(n, 0) << name;
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;  // the CRC checks out
    entries.push_back(std::move(entry));
  }
  unzClose(zip);
  return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
  return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
}

oru::string16_t W(const std::u16string& text) { return oru::string16_t(text.c_str()); }

TEST(ZipWriterTest, RangesBecomeChunksOfExactlyTheirBytes) {
  TempFolder dir;
  const std::vector<uint8_t> content = Pattern(20000);
  oru::test::WriteFileBytes(dir.File("trace.log"), content);
  ZipWriter writer(1);
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  const FileRange ranges[] = {{0, 10}, {100, 5000}, {9000, 4096}};
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"N", ranges, 3, false));
  const FileRange past_end[] = {{19000, 5000}};
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"tail", past_end, 1, false));
  EXPECT_TRUE(writer.AddFileRanges(W(dir.Wide("trace.log")), u"none", ranges, 0, false));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"N.chunk0", "N.chunk1", "N.chunk2", "tail.chunk0"}));
  EXPECT_EQ(entries[0].data, Slice(content, 0, 10));
  EXPECT_EQ(entries[1].data, Slice(content, 100, 5000));
  EXPECT_EQ(entries[2].data, Slice(content, 9000, 4096));
  EXPECT_EQ(entries[3].data, Slice(content, 19000, 1000));
}

TEST(ZipWriterTest, AWholeFileIsNamedAfterItsPathUnlessNamed) {
  TempFolder root;
  std::filesystem::create_directories(root.File("a/b"));
  oru::test::WriteFileBytes(root.File("a/b/trace.log"), {1, 2, 3});
  ::win32::ScopedDriveRoot c(u'C', root.path());
  oru::test::ScopedCurrentDirectory current(u"C:\\a\\b");
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(u"C:\\out.zip")));
  EXPECT_TRUE(writer.AddFile(W(u"C:\\a\\b\\trace.log"), nullptr));
  EXPECT_TRUE(writer.AddFile(W(u"C:/a/b/trace.log"), u""));
  EXPECT_TRUE(writer.AddFile(W(u"trace.log"), nullptr));
  EXPECT_TRUE(writer.AddFile(W(u"C:\\a\\b\\trace.log"), u"named/inside.log"));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(root.File("out.zip"));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"trace.log", "trace.log", "trace.log", "named/inside.log"}));
  for (const Entry& e : entries) EXPECT_EQ(e.data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ZipWriterTest, AMissingFileLeavesTheWriterUsable) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("there"), {7});
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  ::win32::SetLastError(1234);
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("missing")), nullptr));
  EXPECT_EQ(::win32::GetLastError(), 1234u);
  EXPECT_EQ(writer.last_error(), 0);
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("there")), nullptr));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), std::vector<std::string>{"there"});
}

TEST(ZipWriterTest, AFileThatCannotBeOpenedEndsTheAdding) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("held"), {7});
  oru::test::WriteFileBytes(dir.File("other"), {8});
  const ::win32::HANDLE held = ::win32::CreateFileW(dir.Wide("held").c_str(), ::win32::GENERIC_WRITE, 0, nullptr,
                                                    ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("other")), u"before"));
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("held")), nullptr));
  EXPECT_EQ(writer.last_error(), -1);
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("other")), nullptr));
  EXPECT_FALSE(writer.AddMetadata("{}", 2));
  ::win32::CloseHandle(held);
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), std::vector<std::string>{"before"});
}

TEST(ZipWriterTest, CancellationLeavesAPartialEntryAndAReadableArchive) {
  TempFolder dir;
  const std::vector<uint8_t> content = Pattern(3 * 4096 + 5);
  oru::test::WriteFileBytes(dir.File("big"), content);
  oru::test::WriteFileBytes(dir.File("small"), {1});
  int asked = 0;
  ZipWriter writer(0, [&] { return ++asked == 2; });
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("big")), nullptr));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(writer.last_error(), -1);
  EXPECT_FALSE(writer.AddFile(W(dir.Wide("small")), nullptr));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(Names(entries), std::vector<std::string>{"big"});
  EXPECT_EQ(entries[0].data, Slice(content, 0, 4096));
}

TEST(ZipWriterTest, OpeningAnExistingArchiveAddsBehindItsEntries) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1, 2});
  {
    ZipWriter writer;
    ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
    EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"first"));
  }
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"second"));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), u"first"));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Names(ReadZip(dir.File("out.zip"))), (std::vector<std::string>{"first", "second", "first"}));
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
    EXPECT_TRUE(writer.AddMetadata("{\"a\":1}", 7));
    EXPECT_TRUE(writer.Close());
    const std::vector<Entry> entries = ReadZip(dir.File(name));
    ASSERT_EQ(entries.size(), 2u);
    for (const Entry& e : entries) EXPECT_EQ(e.method, level == 0 ? 0u : 8u) << e.name;
    EXPECT_EQ(entries[0].data, std::vector<uint8_t>(10000, 'a'));
    EXPECT_EQ(entries[1].name, "metadata.json");
    EXPECT_EQ(std::string(entries[1].data.begin(), entries[1].data.end()), "{\"a\":1}");
  }
  EXPECT_LT(std::filesystem::file_size(dir.File("level1.zip")), std::filesystem::file_size(dir.File("level0.zip")));
}

uint32_t ExpectedDos(::win32::WORD year, ::win32::WORD month, ::win32::WORD day, ::win32::WORD hour,
                     ::win32::WORD minute, ::win32::WORD second) {
  return (static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
         static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(ZipWriterTest, EntriesAreDatedInLocalDosTime) {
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

  EXPECT_EQ(GetFileDosDateTime(W(dir.Wide("f"))), ExpectedDos(2023, 11, 15, 1, 13, 20));
  EXPECT_EQ(GetFileDosDateTime(W(dir.Wide("missing"))), 0u);
  ZipWriter writer;
  ASSERT_TRUE(writer.Open(W(dir.Wide("out.zip"))));
  EXPECT_TRUE(writer.AddFile(W(dir.Wide("f")), nullptr));
  EXPECT_TRUE(writer.AddMetadata("{}", 2));
  EXPECT_TRUE(writer.Close());
  const std::vector<Entry> entries = ReadZip(dir.File("out.zip"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].dos_date, ExpectedDos(2023, 11, 15, 1, 13, 20));
  EXPECT_EQ(entries[1].dos_date, ExpectedDos(2024, 3, 1, 2, 30, 10));

  // A time before 1980 has no DOS form: the entry has no date.
  struct timespec old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("f").c_str(), old, 0), 0);
  ZipWriter undated;
  ASSERT_TRUE(undated.Open(W(dir.Wide("undated.zip"))));
  EXPECT_TRUE(undated.AddFile(W(dir.Wide("f")), nullptr));
  EXPECT_TRUE(undated.Close());
  EXPECT_EQ(ReadZip(dir.File("undated.zip")).at(0).dos_date, 0u);
}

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
  const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
  EXPECT_THROW(writer.AddFile(W(dir.Wide("f")), lone_surrogate), std::bad_cast);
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
  EXPECT_TRUE(writer.Close());
}

// An archive with entries of the given raw names, written by minizip itself.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Read(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(UnzipTest, FoldersAndFilesLandBelowTheDestination) {
  TempFolder dir;
  MakeZip(dir.File("in.zip"), {{"dir/", ""}, {"other/a.txt", "alpha"}, {"top.txt", "top"}, {"x\\y\\z.txt", "zed"}});
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("out/dir")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("out/dir")));
  EXPECT_EQ(Read(dir.File("out/other/a.txt")), "alpha");
  EXPECT_EQ(Read(dir.File("out/top.txt")), "top");
  EXPECT_EQ(Read(dir.File("out/x/y/z.txt")), "zed");
  EXPECT_TRUE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("second") + u"\\")));
  EXPECT_EQ(Read(dir.File("second/x/y/z.txt")), "zed");
}

TEST(UnzipTest, AnExistingFileIsNeverOverwritten) {
  TempFolder dir;
  MakeZip(dir.File("in.zip"), {{"first.txt", "1"}, {"taken.txt", "new"}, {"after.txt", "3"}});
  std::filesystem::create_directory(dir.File("out"));
  oru::test::WriteFileBytes(dir.File("out/taken.txt"), {'o', 'l', 'd'});
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer scope(&tracer);
  EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
  EXPECT_EQ(Read(dir.File("out/first.txt")), "1");
  EXPECT_EQ(Read(dir.File("out/taken.txt")), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/after.txt")));
  const auto lines = tracer.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_NE(lines[0].text.find(
                "(file.Create(destinationFilePath, oru::file_flags::WriteAccess, oru::file_flags::Create, 0)),"
                "(ORU_SUCCEEDED(_result)) failed: result = 0x"),
            std::string::npos)
      << lines[0].text;
  EXPECT_NE(lines[1].text.find("(0) == UnzipCurrentFile("), std::string::npos) << lines[1].text;
}

TEST(UnzipTest, NamesThatLeaveTheDestinationAreRefused) {
  TempFolder dir;
  TempFolder outside;
  std::filesystem::create_directory(dir.File("out"));
  std::filesystem::create_directory_symlink(outside.path(), dir.File("out/link"));
  const std::string escapes[] = {"..\\x",          "../x",          "sub/../../x", "C:\\x", "C:x",
                                 "/x",             "\\x",           "link/x",      "link",  "sub/a:b",
                                 std::string("bad\xFF.txt")};
  for (const std::string& name : escapes) {
    SCOPED_TRACE(name);
    MakeZip(dir.File("in.zip"), {{"fine.txt", "ok"}, {name, "evil"}, {"after.txt", "late"}});
    std::filesystem::remove(dir.File("out/fine.txt"));
    EXPECT_FALSE(UnzipToFolder(W(dir.Wide("in.zip")), W(dir.Wide("out"))));
    EXPECT_EQ(Read(dir.File("out/fine.txt")), "ok");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/after.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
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
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

}  // namespace
}  // namespace zipper
