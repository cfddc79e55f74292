#include "platform_utils/cabinet/cabinet_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/cabinet_writer.h"
#include "doubles/fixture_files.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"

namespace cabinet {
namespace {

using oru::test::Bytes;
using oru::test::CabinetCompression;
using oru::test::CabinetWriter;
using oru::test::TempFolder;

oru::string16_t W(const std::u16string& text) { return oru::string16_t(text.c_str()); }

std::string Read(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// a/b.txt, c.txt and d/e.bin in the folder kind asked for.
std::vector<uint8_t> ThreeFiles(CabinetCompression compression) {
  CabinetWriter writer;
  writer.AddFolder(compression);
  writer.AddFile(0, "a/b.txt", Bytes("in a"));
  writer.AddFile(0, "c.txt", Bytes("top"));
  std::vector<uint8_t> big(50000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
  writer.AddFile(0, "d/e.bin", big);
  return writer.Build();
}

std::vector<std::pair<std::u16string, std::string>> Contents(const ExtractedFiles& files) {
  std::vector<std::pair<std::u16string, std::string>> contents;
  for (const ExtractedFile& f : files) {
    contents.emplace_back(f.name.c_str(), std::string(f.bytes.begin(), f.bytes.end()));
  }
  return contents;
}

void ExpectSuccess(const CabinetExtractResult& result) {
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.fdi.erfOper, 0);
  EXPECT_EQ(result.fdi.erfType, 0);
  EXPECT_EQ(result.fdi.fError, 0);
  EXPECT_FALSE(result.failed);
}

void ExpectFailure(const CabinetExtractResult& result, int32_t code, int fdi_error) {
  EXPECT_EQ(result.code, code);
  EXPECT_EQ(result.fdi.erfOper, fdi_error);
  EXPECT_EQ(result.fdi.fError != 0, fdi_error != 0);
  EXPECT_TRUE(result.failed);
}

const CabinetFilter kEverything;

class CabinetExtractorTest : public ::testing::TestWithParam<CabinetCompression> {};

TEST_P(CabinetExtractorTest, IntoMemoryWithAFilterTakesOnlyWhatItAccepts) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("x.cab"), ThreeFiles(GetParam()));
  auto extractor = CreateCabinetExtractor();
  std::vector<std::pair<std::u16string, int64_t>> asked;
  const CabinetFilter text_files = [&](const oru::string16_t& name, int64_t size) {
    asked.emplace_back(name.c_str(), size);
    return std::u16string(name.c_str()).ends_with(u".txt");
  };
  ExtractedFiles files;
  CabinetExtractResult result;
  extractor->ExtractToMemory(result, W(dir.Wide("x.cab")), files, text_files);
  ExpectSuccess(result);
  EXPECT_EQ(asked, (std::vector<std::pair<std::u16string, int64_t>>{{u"a/b.txt", 4}, {u"c.txt", 3}, {u"d/e.bin", 50000}}));
  EXPECT_EQ(Contents(files), (std::vector<std::pair<std::u16string, std::string>>{{u"a/b.txt", "in a"}, {u"c.txt", "top"}}));

  files.push_back(ExtractedFile{oru::string16_t(u"stale"), {}});
  extractor->ExtractToMemory(result, W(dir.Wide("x.cab")), files, [](const oru::string16_t&, int64_t) { return false; });
  ExpectSuccess(result);
  EXPECT_TRUE(files.empty());

  extractor->ExtractToMemory(result, W(dir.Wide("x.cab")), files, kEverything);
  ExpectSuccess(result);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].bytes.size(), 50000u);
}

TEST_P(CabinetExtractorTest, IntoAFolderFromAFileAndFromMemory) {
  TempFolder dir;
  const std::vector<uint8_t> cabinet = ThreeFiles(GetParam());
  oru::test::WriteFileBytes(dir.File("x.cab"), cabinet);
  auto extractor = CreateCabinetExtractor();
  CabinetExtractResult result;
  extractor->ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(Read(dir.File("out/a/b.txt")), "in a");
  EXPECT_EQ(Read(dir.File("out/c.txt")), "top");
  EXPECT_EQ(std::filesystem::file_size(dir.File("out/d/e.bin")), 50000u);

  extractor->ExtractFromMemory(result, cabinet.data(), static_cast<uint32_t>(cabinet.size()),
                               W(dir.Wide("from_memory") + u"\\"),
                               [](const oru::string16_t& name, int64_t) { return name[0] != u'd'; });
  ExpectSuccess(result);
  EXPECT_EQ(Read(dir.File("from_memory/a/b.txt")), "in a");
  EXPECT_EQ(Read(dir.File("from_memory/c.txt")), "top");
  EXPECT_FALSE(std::filesystem::exists(dir.File("from_memory/d")));
}

TEST_P(CabinetExtractorTest, VisitingStopsWhereTheVisitorSays) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("x.cab"), ThreeFiles(GetParam()));
  auto extractor = CreateCabinetExtractor();
  std::vector<std::u16string> seen;
  CabinetExtractResult result;
  extractor->VisitFiles(result, W(dir.Wide("x.cab")), [&](const oru::string16_t& name, int64_t) {
    seen.emplace_back(name.c_str());
    return seen.size() < 2;
  });
  ExpectFailure(result, 0, 11);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"a/b.txt", u"c.txt"}));
  seen.clear();
  extractor->VisitFiles(result, W(dir.Wide("x.cab")), [&](const oru::string16_t& name, int64_t) {
    seen.emplace_back(name.c_str());
    return true;
  });
  ExpectSuccess(result);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "x.cab");
}

INSTANTIATE_TEST_SUITE_P(StoredAndMszip, CabinetExtractorTest,
                         ::testing::Values(CabinetCompression::kStored, CabinetCompression::kMszip));

TEST(CabinetExtractorFixtureTest, ACabinetOfAnIndependentWriterExtracts) {
  ZTR_REQUIRE_FIXTURES();
  TempFolder dir;
  const std::u16string cabinet = oru::test::Widen(oru::test::FixturePath("gcab_sample.cab"));
  auto extractor = CreateCabinetExtractor();
  ExtractedFiles files;
  CabinetExtractResult result;
  extractor->ExtractToMemory(result, W(cabinet), files,
                             [](const oru::string16_t& name, int64_t) { return name[0] == u'a'; });
  ExpectSuccess(result);
  EXPECT_EQ(Contents(files), (std::vector<std::pair<std::u16string, std::string>>{{u"a\\b.txt", "hello from gcab\n"}}));
  extractor->ExtractToFolder(result, W(cabinet), W(dir.Wide("out")), kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(Read(dir.File("out/a/b.txt")), "hello from gcab\n");
  EXPECT_EQ(Read(dir.File("out/top.txt")), "second file\n");
}

TEST(CabinetExtractorFailureTest, AMissingCabinetNeverReachesTheEngine) {
  TempFolder dir;
  auto extractor = CreateCabinetExtractor();
  // Any FDI context made would take this failure.
  ::win32::ScopedCallFailure engine("FDICreate", 5, 1);
  ExtractedFiles files;
  CabinetExtractResult result;
  extractor->ExtractToMemory(result, W(dir.Wide("missing.cab")), files, kEverything);
  ExpectFailure(result, 2, 0);
  extractor->ExtractToFolder(result, W(dir.Wide("missing.cab")), W(dir.Wide("out")), kEverything);
  ExpectFailure(result, 2, 0);
  extractor->VisitFiles(result, W(dir.Wide("none/missing.cab")), kEverything);
  ExpectFailure(result, 2, 0);
  ::win32::ERF erf{};
  EXPECT_EQ(::win32::FDICreate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, &erf), nullptr);
  EXPECT_EQ(erf.erfOper, 5);  // the injection was still there
}

TEST(CabinetExtractorFailureTest, SpacesInThePathAreKept) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("two  spaces"));
  oru::test::WriteFileBytes(dir.File("two  spaces/x.cab  "), ThreeFiles(CabinetCompression::kStored));
  auto extractor = CreateCabinetExtractor();
  ExtractedFiles files;
  CabinetExtractResult result;
  extractor->ExtractToMemory(result, W(dir.Wide("two  spaces/x.cab  ")), files, kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(files.size(), 3u);
}

TEST(CabinetExtractorFailureTest, NamesThatLeaveTheDestinationAreRefusedWith123) {
  TempFolder dir;
  TempFolder outside;
  std::filesystem::create_directory(dir.File("out"));
  std::filesystem::create_directory_symlink(outside.path(), dir.File("out/link"));
  for (const char* name : {"../x.txt", "a\\..\\..\\x.txt", "C:\\x.txt", "C:x.txt", "a/b:c.txt", "link/x.txt"}) {
    SCOPED_TRACE(name);
    CabinetWriter writer;
    writer.AddFolder(CabinetCompression::kStored);
    writer.AddFile(0, "first.txt", Bytes("1"));
    writer.AddFile(0, name, Bytes("evil"));
    writer.AddFile(0, "after.txt", Bytes("3"));
    const std::vector<uint8_t> cabinet = writer.Build();
    oru::test::WriteFileBytes(dir.File("x.cab"), cabinet);
    auto extractor = CreateCabinetExtractor();
    CabinetExtractResult result;
    extractor->ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
    ExpectFailure(result, 123, 0);
    // All or nothing: the file before the refused one is not left either.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/first.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/after.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    extractor->ExtractFromMemory(result, cabinet.data(), static_cast<uint32_t>(cabinet.size()), W(dir.Wide("out")),
                                 kEverything);
    ExpectFailure(result, 123, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/first.txt")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // out, x.cab
  }
  // A rooted name lands below the destination.
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFile(0, "/rooted.txt", Bytes("r"));
  oru::test::WriteFileBytes(dir.File("rooted.cab"), writer.Build());
  auto extractor = CreateCabinetExtractor();
  CabinetExtractResult result;
  extractor->ExtractToFolder(result, W(dir.Wide("rooted.cab")), W(dir.Wide("out")), kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(Read(dir.File("out/rooted.txt")), "r");
}

TEST(CabinetExtractorFailureTest, ANameThatIsNotUtf8EndsTheExtractionWithItsTrace) {
  TempFolder dir;
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFile(0, "bad\xC3(.txt", Bytes("x"));
  const std::vector<uint8_t> cabinet = writer.Build();
  oru::test::WriteFileBytes(dir.File("x.cab"), cabinet);
  ExtractedFiles files;
  CabinetExtractResult result;
  CreateCabinetExtractor()->ExtractToMemory(result, W(dir.Wide("x.cab")), files, kEverything);
  ExpectFailure(result, static_cast<int32_t>(0x80004005), 0);

  oru::test::MemoryTracer tracer;
  CabinetExtractor traced(nullptr, &tracer);
  traced.ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
  ExpectFailure(result, static_cast<int32_t>(0x80004005), 0);
  traced.ExtractFromMemory(result, cabinet.data(), static_cast<uint32_t>(cabinet.size()), W(dir.Wide("out")),
                           kEverything);
  ExpectFailure(result, static_cast<int32_t>(0x80004005), 0);
  std::string path = dir.File("x.cab");
  for (char& c : path) c = c == '/' ? '\\' : c;
  EXPECT_EQ(tracer.Lines(), (std::vector<oru::test::MemoryTracer::Line>{
                                {300, "Extraction failed from " + path + ", err: wstring_convert::from_bytes"},
                                {300, "Extraction failed from memory, err: wstring_convert::from_bytes"}}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(CabinetExtractorFailureTest, ACabinetThatContinuesFailsAfterItsWholeFiles) {
  TempFolder dir;
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kMszip);
  writer.AddFile(0, "whole.txt", Bytes("kept"));
  writer.AddFile(0, "split.bin", std::vector<uint8_t>(9000, 7));
  writer.ContinueInNextCabinet("part2.cab", "disk 2", 4000);
  oru::test::WriteFileBytes(dir.File("x.cab"), writer.Build());
  CabinetExtractResult result;
  CreateCabinetExtractor()->ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
  ExpectFailure(result, 0, 11);
  // The whole file before it is not left behind on its own.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
  ExtractedFiles files;
  CreateCabinetExtractor()->ExtractToMemory(result, W(dir.Wide("x.cab")), files, kEverything);
  ExpectFailure(result, 0, 11);
  EXPECT_TRUE(files.empty());  // nothing reaches the caller on failure
}

TEST(CabinetExtractorFailureTest, CorruptDataAndQuantumFolders) {
  TempFolder dir;
  std::vector<uint8_t> corrupt = ThreeFiles(CabinetCompression::kMszip);
  corrupt[corrupt.size() - 100] ^= 0x5A;
  oru::test::WriteFileBytes(dir.File("corrupt.cab"), corrupt);
  std::vector<uint8_t> cut = ThreeFiles(CabinetCompression::kStored);
  cut.resize(60);
  oru::test::WriteFileBytes(dir.File("cut.cab"), cut);
  CabinetWriter quantum;
  quantum.AddFolder(CabinetCompression::kQuantum);
  quantum.AddFile(0, "q.txt", Bytes("never"));
  oru::test::WriteFileBytes(dir.File("quantum.cab"), quantum.Build());
  auto extractor = CreateCabinetExtractor();
  CabinetExtractResult result;
  extractor->ExtractToFolder(result, W(dir.Wide("corrupt.cab")), W(dir.Wide("out")), kEverything);
  ExpectFailure(result, 0, 7);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));  // the two good files before it are not left
  extractor->ExtractToFolder(result, W(dir.Wide("cut.cab")), W(dir.Wide("out")), kEverything);
  ExpectFailure(result, 0, 4);
  extractor->ExtractToFolder(result, W(dir.Wide("quantum.cab")), W(dir.Wide("q")), kEverything);
  ExpectFailure(result, 123, 6);
  EXPECT_FALSE(std::filesystem::exists(dir.File("q")));
}

TEST(CabinetExtractorFailureTest, AnOutputThatCannotBeMadeIsTheResult) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("x.cab"), ThreeFiles(CabinetCompression::kStored));
  oru::test::WriteFileBytes(dir.File("blocker"), {1});
  CabinetExtractResult result;
  CreateCabinetExtractor()->ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("blocker")), kEverything);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(static_cast<uint32_t>(result.code) & kFolderFailureBit, kFolderFailureBit);
  EXPECT_EQ(result.fdi.erfOper, 0);
}

class CountingCloser : public FileHandleCloser {
 public:
  void Close(::win32::HANDLE file) override {
    ++closed;
    ::win32::CloseHandle(file);
  }
  int closed = 0;
};

TEST(CabinetExtractorFailureTest, EveryOutputFileIsClosedByTheGivenCloser) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("x.cab"), ThreeFiles(CabinetCompression::kStored));
  auto closer = std::make_shared<CountingCloser>();
  CabinetExtractResult result;
  CreateCabinetExtractor(closer)->ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(closer->closed, 3);
}

TEST(CabinetExtractorFailureTest, ACabinetThatExpandsPastTheLimitsIsRefusedWhole) {
  TempFolder dir;
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kMszip);
  writer.AddFile(0, "small.txt", Bytes("fine"));
  writer.AddFile(0, "zeros", std::vector<uint8_t>(3 << 20, 0));
  const std::vector<uint8_t> cabinet = writer.Build();
  oru::test::WriteFileBytes(dir.File("x.cab"), cabinet);
  std::filesystem::create_directory(dir.File("out"));
  oru::test::WriteFileBytes(dir.File("out/kept.txt"), Bytes("mine"));
  const struct {
    const char* what;
    archive_staging::Limits limits;
    const char* trace;
  } cases[] = {
      {"total", archive_staging::Limits{2u << 20, 1000000, 0, 100}, "expands to more than 2097152 bytes"},
      {"ratio", archive_staging::Limits{}, "expands more than 200 times its size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oru::test::MemoryTracer tracer;
    CabinetExtractor extractor(nullptr, &tracer);
    extractor.SetLimits(c.limits);
    CabinetExtractResult result;
    extractor.ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
    ExpectFailure(result, 123, 0);
    extractor.ExtractFromMemory(result, cabinet.data(), static_cast<uint32_t>(cabinet.size()), W(dir.Wide("out")),
                                kEverything);
    ExpectFailure(result, 123, 0);
    ExtractedFiles files;
    extractor.ExtractToMemory(result, W(dir.Wide("x.cab")), files, kEverything);
    ExpectFailure(result, 123, 0);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // out, x.cab
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("out")), {}), 1);
    ASSERT_FALSE(tracer.Lines().empty());
    EXPECT_NE(tracer.Lines()[0].text.find(c.trace), std::string::npos) << tracer.Lines()[0].text;
  }
  // Within the limits the files join those already there.
  CabinetExtractor extractor(nullptr, nullptr);
  extractor.SetLimits(archive_staging::Limits{1u << 30, 1000000, 0, 100});
  CabinetExtractResult result;
  extractor.ExtractToFolder(result, W(dir.Wide("x.cab")), W(dir.Wide("out")), kEverything);
  ExpectSuccess(result);
  EXPECT_EQ(Read(dir.File("out/kept.txt")), "mine");
  EXPECT_EQ(Read(dir.File("out/small.txt")), "fine");
  EXPECT_EQ(std::filesystem::file_size(dir.File("out/zeros")), 3u << 20);
}

}  // namespace
}  // namespace cabinet
