/*
 * Opens files through _wfopen_s, then uses the ordinary stdio calls on the stream it returns and
 * compares the raw bytes on disk. The tests cover how the mode string decides line-end translation
 * on writing, that reading translates nothing, and that a refused open returns an errno value and
 * nulls the caller's pointer.
 */
#include "win32/files/crt_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "doubles/temp_folder.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

// Binary mode keeps CR LF visible to the comparison.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CrtFilesTest, TextModeWritesLineEndsAsCrLfAndBinaryModeAsTheyAre) {
  struct Case {
    const char16_t* mode;
    const char* before;  // the file's bytes first; null: no file
    const char* expected;
  };
  // Without a letter for text or binary, "w" and "a" translate like "wt". Appending leaves the
  // earlier bytes alone: "x\r\n" stays as it is and only the new line ends gain a CR.
  const Case cases[] = {
      {u"wt", nullptr, "[a]\r\nb=1\r\nc"},
      {u"w", "old bytes", "[a]\r\nb=1\r\nc"},
      {u"wb", nullptr, "[a]\nb=1\nc"},
      {u"a", "x\r\n", "x\r\n[a]\r\nb=1\r\nc"},
      {u"ab", "x", "x[a]\nb=1\nc"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    if (c.before != nullptr) std::ofstream(dir.File("f.ini"), std::ios::binary) << c.before;
    FILE* file = nullptr;
    ASSERT_EQ(_wfopen_s(&file, dir.Wide("f.ini").c_str(), c.mode), 0);
    ASSERT_NE(file, nullptr);
    // Written in pieces, so a line end may fall on a buffer's edge.
    std::fputs("[a]\n", file);
    // The flush pushes out "[a]\n" on its own, so the next piece reaches the translation
    // separately.
    std::fflush(file);
    std::fprintf(file, "b=%d\nc", 1);
    // Closing writes out the remaining bytes, so it must come before the file is read back.
    EXPECT_EQ(std::fclose(file), 0);
    // The mode's first character is shown as a number on failure, 119 for "w".
    EXPECT_EQ(Contents(dir.File("f.ini")), c.expected) << static_cast<int>(c.mode[0]);
  }
}

TEST(CrtFilesTest, ReadingGivesTheBytesAsTheyAre) {
  TempFolder dir;
  std::ofstream(dir.File("f.ini"), std::ios::binary) << "a\r\nb";
  FILE* file = nullptr;
  ASSERT_EQ(_wfopen_s(&file, dir.Wide("f.ini").c_str(), u"rt"), 0);
  char buffer[16] = {};
  // Four bytes are a, CR, LF and b: the CR survives even in "rt" mode. The zeroed buffer ends the
  // string right after them.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 4u);
  EXPECT_EQ(std::string(buffer), "a\r\nb");
  EXPECT_EQ(std::fclose(file), 0);
}

TEST(CrtFilesTest, RefusalsGiveAnErrnoValueAndNoStream) {
  TempFolder dir;
  std::ofstream(dir.File("readonly.ini")) << "keep";
  ::chmod(dir.File("readonly.ini").c_str(), 0444);
  struct Case {
    std::u16string path;
    const char16_t* mode;
    errno_t expected;
  };
  // The first three paths fail at the file system; the last three modes are malformed: an unknown
  // first letter, "t" together with "b", and an unknown later letter.
  const Case cases[] = {
      {dir.Wide("missing.ini"), u"r", ENOENT},
      {dir.Wide("no/folder.ini"), u"wt", ENOENT},
      {dir.Wide("readonly.ini"), u"wt", EACCES},
      {dir.Wide("f.ini"), u"x", EINVAL},
      {dir.Wide("f.ini"), u"wtb", EINVAL},
      {dir.Wide("f.ini"), u"wq", EINVAL},
  };
  for (const Case& c : cases) {
    // A non-null start value proves that the call itself cleared the pointer.
    FILE* file = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(_wfopen_s(&file, c.path.c_str(), c.mode), c.expected) << static_cast<int>(c.mode[0]);
    EXPECT_EQ(file, nullptr);
  }
  // The refused "wt" open must not have truncated the file.
  EXPECT_EQ(Contents(dir.File("readonly.ini")), "keep");
  EXPECT_EQ(_wfopen_s(nullptr, dir.Wide("f.ini").c_str(), u"w"), EINVAL);
}

}  // namespace
}  // namespace win32
