/*
 * Opens streams by path through Win32FileProvider, checking the error codes, the untouched out
 * pointer after a failure and the bytes that reach the disk.
 */
#include "platform_utils/cabinet/win32_file_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/files/files.h"

namespace cabinet {
namespace {

TEST(Win32FileProviderTest, OpensStreamsAndRefusesANullOut) {
  oru::test::TempFolder dir;
  Win32FileProvider provider;
  const oru::string16_t path(dir.Wide("sub/f.bin").c_str());
  EXPECT_EQ(provider.Open(path, ::win32::GENERIC_WRITE, ::win32::CREATE_ALWAYS, nullptr, nullptr), kErrorBadArguments);
  std::unique_ptr<ExtractStream> stream;
  // The folder "sub" does not exist yet. Opening for reading reports that, while the creating call
  // below makes the folder itself.
  EXPECT_EQ(provider.Open(path, ::win32::GENERIC_READ, ::win32::OPEN_EXISTING, nullptr, &stream),
            ::win32::kErrorPathNotFound);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(provider.Open(path, ::win32::GENERIC_WRITE, ::win32::CREATE_ALWAYS, nullptr, &stream), 0u);
  uint32_t n = 0;
  EXPECT_EQ(stream->Write("abc", 3, &n), 0u);
  // Destroying the stream ends its use of the file before the content is read back.
  stream.reset();
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(dir.File("sub/f.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

}  // namespace
}  // namespace cabinet
