#include "platform_utils/load_file_contents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"

namespace file_utils {
namespace {

using oru::test::TempFolder;

oru::string16_t Path(const TempFolder& dir, const char* name) { return oru::string16_t(dir.Wide(name).c_str()); }

std::vector<uint8_t> Vector(const Bytes& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

TEST(LoadFileContentsTest, AFileBelowTheLimitIsReadWhole) {
  TempFolder dir;
  std::vector<uint8_t> content(100);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 3);
  oru::test::WriteFileBytes(dir.File("f"), content);
  Bytes bytes;
  EXPECT_EQ(LoadFileContents(Path(dir, "f"), 101, bytes), 0);
  EXPECT_EQ(Vector(bytes), content);
  EXPECT_EQ(Vector(LoadFileContents(Path(dir, "f"), 101)), content);
  EXPECT_THROW(LoadFileContents(Path(dir, "f"), 100, bytes), oru::CheckFailedException);
  EXPECT_THROW(LoadFileContents(Path(dir, "f"), 100), oru::CheckFailedException);
  oru::test::WriteFileBytes(dir.File("empty"), {});
  EXPECT_EQ(LoadFileContents(Path(dir, "empty"), 1, bytes), 0);
  EXPECT_TRUE(bytes.empty());
  // No limit at all.
  EXPECT_EQ(LoadFileContents(Path(dir, "f"), ~uint64_t{0}, bytes), 0);
  EXPECT_EQ(bytes.size(), 100u);
}

TEST(LoadFileContentsTest, FailuresLeaveTheBytesAlone) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1, 2, 3});
  Bytes bytes;
  bytes.push_back(9);
  EXPECT_EQ(LoadFileContents(Path(dir, "missing"), 10, bytes), static_cast<oru::result_t>(0x80010102));
  {
    ::win32::ScopedCallFailure failure("GetFileSizeEx", 5);
    EXPECT_EQ(LoadFileContents(Path(dir, "f"), 10, bytes), oru::windows::ResultFromWin32Error(5));
  }
  {
    ::win32::ScopedCallFailure failure("ReadFile", 5);
    EXPECT_EQ(LoadFileContents(Path(dir, "f"), 10, bytes), oru::windows::ResultFromWin32Error(5));
  }
  // Held by a writer that does not share: the open fails.
  ::win32::HANDLE writer = ::win32::CreateFileW(dir.Wide("f").c_str(), ::win32::GENERIC_WRITE, 0, nullptr,
                                                ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, ::win32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(LoadFileContents(Path(dir, "f"), 10, bytes), oru::windows::ResultFromWin32Error(32));
  ::win32::CloseHandle(writer);
  EXPECT_EQ(Vector(bytes), std::vector<uint8_t>{9});
  try {
    LoadFileContents(Path(dir, "missing"), 10);
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80010102));
  }
}

TEST(LoadFileContentsTest, TheDefaultFormGivesNothingForAMissingFile) {
  TempFolder dir;
  EXPECT_TRUE(LoadFileContents(Path(dir, "missing")).empty());
  oru::test::WriteFileBytes(dir.File("limit"), std::vector<uint8_t>(kDefaultFileSizeLimit, 1));
  EXPECT_THROW(LoadFileContents(Path(dir, "limit")), oru::CheckFailedException);
  oru::test::WriteFileBytes(dir.File("below"), std::vector<uint8_t>(kDefaultFileSizeLimit - 1, 1));
  EXPECT_EQ(LoadFileContents(Path(dir, "below")).size(), kDefaultFileSizeLimit - 1);
}

}  // namespace
}  // namespace file_utils
