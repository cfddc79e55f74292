#include "win32/zip_file_funcs.h"

#include <gtest/gtest.h>
#include <minizip/ioapi.h>

#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/call_faults.h"
#include "win32/files.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

TEST(ZipFileFuncsTest, OpenModesReadWriteSeekAndTell) {
  TempFolder dir;
  zlib_filefunc64_def f{};
  FillFileFunc64W(&f);
  const std::u16string path = dir.Wide("a.zip");
  EXPECT_EQ(f.zopen64_file(f.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ), nullptr);
  voidpf created = f.zopen64_file(f.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE |
                                                               ZLIB_FILEFUNC_MODE_CREATE);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(f.zwrite_file(f.opaque, created, "abcdef", 6), 6u);
  EXPECT_EQ(f.ztell64_file(f.opaque, created), 6u);
  EXPECT_EQ(f.zseek64_file(f.opaque, created, 2, ZLIB_FILEFUNC_SEEK_SET), 0);
  char buffer[8] = {};
  EXPECT_EQ(f.zread_file(f.opaque, created, buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_EQ(f.zerror_file(f.opaque, created), 0);
  EXPECT_EQ(f.zclose_file(f.opaque, created), 0);

  voidpf existing = f.zopen64_file(f.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE |
                                                                ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(f.zseek64_file(f.opaque, existing, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(f.zwrite_file(f.opaque, existing, "gh", 2), 2u);
  {
    ScopedCallFailure failure("ReadFile", 5, 1);
    EXPECT_EQ(f.zread_file(f.opaque, existing, buffer, 1), 0u);
  }
  EXPECT_EQ(f.zerror_file(f.opaque, existing), 5);
  EXPECT_EQ(f.zclose_file(f.opaque, existing), 0);
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(dir.File("a.zip"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefgh");

  voidpf reader = f.zopen64_file(f.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(f.zwrite_file(f.opaque, reader, "x", 1), 0u);
  EXPECT_EQ(f.zerror_file(f.opaque, reader), static_cast<int>(kErrorAccessDenied));
  EXPECT_EQ(f.zseek64_file(f.opaque, reader, 0, 9), -1);
  EXPECT_EQ(f.zclose_file(f.opaque, reader), 0);
}

}  // namespace
}  // namespace win32
