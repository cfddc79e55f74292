/*
 * Runs the file factory against real files in a temporary folder and checks the error codes, the
 * out pointers and the stream operations. Files are prepared and read back with standard streams,
 * so the factory is not used to check itself. The fixture's Open fixes sharing and attributes and
 * leaves access and disposition to the test.
 */
#include "oru_host/framework/file_factory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"

namespace oru_host {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, with no error raised.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileFactoryTest : public ::testing::Test {
 protected:
  oru::result_t Open(const std::string& name, uint32_t access, uint32_t disposition, oru::objptr_t<oru::IIO>* file) {
    return m_factory->Open(m_folder.Wide(name).c_str(), access, win32::FILE_SHARE_READ, disposition,
                           win32::FILE_ATTRIBUTE_NORMAL, file->put());
  }

  oru::test::TempFolder m_folder;
  const oru::objptr_t<oru::IFileFactory> m_factory = CreateFileFactory();
};

TEST_F(FileFactoryTest, OpensAsCreateFileDoesAndAnswersTheConvertedError) {
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the factory opens the file.
  std::ofstream(m_folder.File("there")) << "abc";
  // `there` exists, so an access of 0 or 4 is what gets refused, not the name. CREATE_NEW fails on
  // `there` but succeeds on `new`, which no earlier row has created.
  struct Case {
    const char* name;
    uint32_t access;
    uint32_t disposition;
    oru::result_t expected;
  } cases[] = {
      {"missing", oru::IFileFactory::kRead, win32::OPEN_EXISTING, static_cast<oru::result_t>(0x80010102)},
      {"there", oru::IFileFactory::kWrite, win32::CREATE_NEW, static_cast<oru::result_t>(0x80010105)},
      {"there", 0, win32::OPEN_EXISTING, static_cast<oru::result_t>(0x80000046)},
      {"there", 4, win32::OPEN_EXISTING, static_cast<oru::result_t>(0x80000046)},
      {"there", oru::IFileFactory::kRead, win32::OPEN_EXISTING, 0},
      {"new", oru::IFileFactory::kWrite, win32::CREATE_NEW, 0},
  };
  for (const Case& c : cases) {
    oru::objptr_t<oru::IIO> file;
    EXPECT_EQ(Open(c.name, c.access, c.disposition, &file), c.expected) << c.name;
    // The out pointer must agree with the result: a file on success, null on failure.
    EXPECT_EQ(file.get() != nullptr, c.expected == 0) << c.name;
  }
  // Starts as a non-null dummy, so the null check below proves that a failed Open writes the out.
  oru::IIO* out = reinterpret_cast<oru::IIO*>(0x1);
  EXPECT_EQ(m_factory->Open(nullptr, 1, 1, win32::OPEN_EXISTING, 0, &out), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(out, nullptr);
}

TEST_F(FileFactoryTest, AFileOpenedForWritingIsExtendedCutAndReadBack) {
  std::ofstream(m_folder.File("part"), std::ios::binary) << "0123456789";
  oru::objptr_t<oru::IIO> file;
  ASSERT_EQ(Open("part", oru::IFileFactory::kRead | oru::IFileFactory::kWrite, win32::OPEN_ALWAYS, &file), 0);
  uint64_t size = 0;
  ASSERT_EQ(file->GetSize(&size), 0);
  EXPECT_EQ(size, 10u) << "an open-always file keeps what it holds";
  ASSERT_EQ(file->Seek(oru::IIO::kFromEnd, 0, nullptr), 0);
  uint32_t written = 0;
  ASSERT_EQ(file->Write("ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  // The write at the end left the position at 12. Cutting the file to 4 bytes pulls it back to 4.
  ASSERT_EQ(file->SetSize(4), 0);
  uint64_t position = 0;
  ASSERT_EQ(file->Tell(&position), 0);
  EXPECT_EQ(position, 4u) << "a position past the new end moves to it";
  ASSERT_EQ(file->Seek(oru::IIO::kFromStart, 1, nullptr), 0);
  char buffer[8] = {};
  uint32_t read = 0;
  // The file now holds `0123`, so reading 8 bytes from offset 1 yields 3. A short read is still a
  // success, and `read` tells how much of the buffer counts.
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(std::string(buffer, read), "123");
  EXPECT_EQ(file->Flush(), 0);
  oru::objptr_t<oru::INativeFile> native;
  ASSERT_EQ(file->QueryInterface(oru::INativeFile::iid, native.put_void()), 0);
  win32::HANDLE handle = nullptr;
  EXPECT_EQ(native->GetNativeHandle(&handle), 0);
  EXPECT_NE(handle, nullptr);
  // `native` is a second reference to the open file. Both must go before the contents are read
  // back, as either one could keep the file open.
  native.reset();
  file.reset();
  EXPECT_EQ(Contents(m_folder.File("part")), "0123");
}

TEST_F(FileFactoryTest, AFileOpenedForReadingRefusesChanges) {
  std::ofstream(m_folder.File("read"), std::ios::binary) << "keep";
  oru::objptr_t<oru::IIO> file;
  ASSERT_EQ(Open("read", oru::IFileFactory::kRead, win32::OPEN_EXISTING, &file), 0);
  uint32_t written = 0;
  EXPECT_EQ(file->Write("x", 1, &written), static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(file->SetSize(0), static_cast<oru::result_t>(0x80000045));
  // Closed first, so the contents check sees what the refused calls left on disk.
  file.reset();
  EXPECT_EQ(Contents(m_folder.File("read")), "keep");
}

}  // namespace
}  // namespace oru_host
