#include "win32/processes/named_pipes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/guid.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;

std::u16string UniqueName() {
  GUID guid{};
  CoCreateGuid(&guid);
  const std::string digits = std::to_string(guid.Data1) + std::to_string(guid.Data2) + std::to_string(guid.Data3);
  return u"\\\\.\\pipe\\layer-test-" + std::u16string(digits.begin(), digits.end());
}

HANDLE OpenClient(const std::u16string& name) { return CreateFileW(name.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr); }

class NamedPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = UniqueName();
    pipe = CreateNamedPipeW(name.c_str(), kOpenMode, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    record.hEvent = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  }
  void TearDown() override {
    CloseHandle(pipe);
    CloseHandle(record.hEvent);
  }

  std::u16string name;
  HANDLE pipe = nullptr;
  OVERLAPPED record{};
};

TEST_F(NamedPipesTest, ConnectTellsAClientThatCameFirstOrLeftAlready) {
  DWORD transferred = 0;
  EXPECT_FALSE(DisconnectNamedPipe(pipe));
  EXPECT_EQ(GetLastError(), kErrorPipeNotConnected);

  HANDLE client = OpenClient(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ConnectNamedPipe(pipe, &record));
  EXPECT_EQ(GetLastError(), kErrorPipeConnected);
  CloseHandle(client);
  EXPECT_FALSE(ConnectNamedPipe(pipe, &record));
  EXPECT_EQ(GetLastError(), kErrorNoData);
  EXPECT_TRUE(DisconnectNamedPipe(pipe));

  // Nobody there: the connect is pending until cancelled.
  EXPECT_FALSE(ConnectNamedPipe(pipe, &record));
  EXPECT_EQ(GetLastError(), kErrorIoPending);
  EXPECT_FALSE(GetOverlappedResult(pipe, &record, &transferred, kFalse));
  EXPECT_EQ(GetLastError(), kErrorIoIncomplete);
  EXPECT_TRUE(CancelIo(pipe));
  EXPECT_FALSE(GetOverlappedResult(pipe, &record, &transferred, kTrue));
  EXPECT_EQ(GetLastError(), kErrorOperationAborted);

  // A pending connect completes when a client comes.
  EXPECT_FALSE(ConnectNamedPipe(pipe, &record));
  client = OpenClient(name);
  EXPECT_TRUE(GetOverlappedResult(pipe, &record, &transferred, kTrue));
  DWORD pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(pipe, &pid));
  EXPECT_NE(pid, 0u);
  CloseHandle(client);
}

TEST_F(NamedPipesTest, OverlappedReadsAndWritesCompleteIntoTheirRecords) {
  HANDLE client = OpenClient(name);
  ASSERT_FALSE(ConnectNamedPipe(pipe, &record));
  char buffer[8] = {};
  EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, nullptr, &record));
  EXPECT_EQ(GetLastError(), kErrorIoPending);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, "abc", 3, &written, nullptr));
  DWORD transferred = 0;
  ASSERT_TRUE(GetOverlappedResult(pipe, &record, &transferred, kTrue));
  EXPECT_EQ(transferred, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  EXPECT_FALSE(WriteFile(pipe, "xy", 2, nullptr, &record));
  ASSERT_TRUE(GetOverlappedResult(pipe, &record, &transferred, kTrue));
  EXPECT_EQ(transferred, 2u);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(client, buffer, 2, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "xy");
  EXPECT_TRUE(FlushFileBuffers(pipe));

  // Without a record the server end refuses.
  EXPECT_FALSE(ReadFile(pipe, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CloseHandle(client);
}

TEST_F(NamedPipesTest, NamesAndModesOutsideTheChannelAreRefused) {
  struct Case {
    std::u16string name;
    DWORD open_mode;
    DWORD instances;
    DWORD error;
  };
  const Case cases[] = {
      {u"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, 1, kErrorInvalidParameter},
      {u"\\\\.\\pipe\\x", kOpenMode, 2, kErrorInvalidParameter},
      {u"C:\\x", kOpenMode, 1, kErrorInvalidName},
      {u"\\\\.\\pipe\\a/b", kOpenMode, 1, kErrorInvalidName},
      {name, kOpenMode, 1, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateNamedPipeW(c.name.c_str(), c.open_mode, 0, c.instances, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(OpenClient(u"\\\\.\\pipe\\nobody-here"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(NamedPipeFolderTest, AFolderOpenToOthersHoldsNoPipe) {
  oru::test::TempFolder folder;
  const std::string open_folder = folder.File("pipes");
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ::chmod(open_folder.c_str(), 0755);
  ::setenv("ZTR_PIPE_FOLDER", open_folder.c_str(), 1);
  const std::u16string name = UniqueName();
  EXPECT_EQ(CreateNamedPipeW(name.c_str(), kOpenMode, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ::chmod(open_folder.c_str(), 0700);
  HANDLE pipe = CreateNamedPipeW(name.c_str(), kOpenMode, 0, 1, 0, 0, 0, nullptr);
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
  struct stat info{};
  const std::string socket = open_folder + "/" + std::string(name.begin() + 9, name.end());
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  CloseHandle(pipe);
  EXPECT_NE(::stat(socket.c_str(), &info), 0) << "the socket goes with the pipe";
  ::unsetenv("ZTR_PIPE_FOLDER");
}

}  // namespace
}  // namespace win32
