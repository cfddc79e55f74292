#include "product_update/named_pipe_server.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/modules.h"
#include "win32/processes/named_pipes.h"
#include "win32/processes/processes.h"
#include "win32/security/identity_internal.h"
#include "win32/security/rpc_context.h"
#include "win32/system/call_faults.h"

namespace bl::product_update {
namespace {

win32::HANDLE OpenClient(const std::u16string& name) {
  return win32::CreateFileW(name.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
}

void ClientWrite(win32::HANDLE client, const std::string& text) {
  win32::DWORD written = 0;
  ASSERT_TRUE(win32::WriteFile(client, text.data(), static_cast<win32::DWORD>(text.size()), &written, nullptr));
}

std::string ClientRead(win32::HANDLE client, size_t size) {
  std::string text(size, '\0');
  size_t done = 0;
  while (done < size) {
    win32::DWORD read = 0;
    if (!win32::ReadFile(client, text.data() + done, static_cast<win32::DWORD>(size - done), &read, nullptr)) break;
    done += read;
  }
  text.resize(done);
  return text;
}

std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(NamedPipeServerTest, AnEmptyNameBecomesThePipePrefixAndThirtyTwoLowerCaseHexDigits) {
  NamedPipeServer first;
  first.Create(u"", nullptr);
  NamedPipeServer second;
  second.Create(u"", nullptr);
  const std::string name = win32::detail::Utf16ToUtf8(first.Name());
  EXPECT_EQ(name.size(), 41u);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\\\\\.\\pipe\\[0-9a-f]{32})"))) << name;
  EXPECT_NE(first.Name(), second.Name());
}

TEST(NamedPipeServerTest, ASecondPipeOfOneNameFailsAtItsCreation) {
  NamedPipeServer first;
  first.Create(u"", nullptr);
  NamedPipeServer second;
  const std::string text = ErrorText([&] { second.Create(first.Name(), nullptr); });
  EXPECT_EQ(text.rfind("Create pipe error: 5", 0), 0u) << text;
  // Once the first is closed the name is free again.
  first.Close();
  NamedPipeServer third;
  EXPECT_NO_THROW(third.Create(first.Name(), nullptr));
}

TEST(NamedPipeServerTest, BytesTravelBothWaysAndReadExactlyGathersPieces) {
  NamedPipeServer server;
  server.Create(u"", nullptr);
  win32::HANDLE client = OpenClient(server.Name());
  ASSERT_NE(client, win32::INVALID_HANDLE_VALUE);
  server.Connect();  // the client came first: at once
  std::thread writer([&] {
    ClientWrite(client, "hel");
    ClientWrite(client, "lo");
  });
  char buffer[5] = {};
  server.ReadExactly(buffer, 5);
  writer.join();
  EXPECT_EQ(std::string(buffer, 5), "hello");
  server.ReadExactly(buffer, 0);
  server.Write("world", 5);
  EXPECT_EQ(ClientRead(client, 5), "world");

  // A client that closes in the middle breaks the read.
  ClientWrite(client, "ab");
  win32::CloseHandle(client);
  const std::string text = ErrorText([&] { server.ReadExactly(buffer, 4); });
  EXPECT_EQ(text.rfind("Get read pipe result error: 109", 0), 0u) << text;
}

TEST(NamedPipeServerTest, CloseFromAnotherThreadBreaksConnectAndRead) {
  struct Case {
    const char* expected;
    bool with_client;
  };
  for (const Case& c : {Case{"Get connect pipe result error: 995", false}, Case{"Get read pipe result error: 995", true}}) {
    NamedPipeServer server;
    server.Create(u"", nullptr);
    win32::HANDLE client = c.with_client ? OpenClient(server.Name()) : nullptr;
    if (c.with_client) server.Connect();
    const uint64_t started = win32::PipeOperationsStarted();
    std::string text;
    std::thread waiter([&] {
      text = ErrorText([&] {
        if (c.with_client) {
          char byte;
          size_t count;
          server.Read(&byte, 1, &count);
        } else {
          server.Connect();
        }
      });
    });
    // Close once the waiter's operation is pending: it then ends in its wait.
    while (win32::PipeOperationsStarted() == started) std::this_thread::yield();
    server.Close();
    waiter.join();
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    EXPECT_EQ(ErrorText([&] { server.Write("x", 1); }), "Closing pipe");
    char byte;
    size_t count;
    EXPECT_EQ(ErrorText([&] { server.Read(&byte, 1, &count); }), "Closing pipe");
    EXPECT_EQ(ErrorText([&] { server.Connect(); }).rfind("Connect pipe error: 6", 0), 0u);
    server.Close();
    if (client != nullptr) win32::CloseHandle(client);
  }
}

TEST(NamedPipeServerTest, AClientThatLeftBeforeConnectIsDroppedForTheNextOne) {
  NamedPipeServer server;
  server.Create(u"", nullptr);
  win32::CloseHandle(OpenClient(server.Name()));
  win32::HANDLE second = nullptr;
  std::thread late([&] { second = OpenClient(server.Name()); });
  server.Connect();
  late.join();
  ClientWrite(second, "z");
  char byte = 0;
  size_t count = 0;
  server.Read(&byte, 1, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 'z');
  win32::CloseHandle(second);
}

TEST(NamedPipeServerTest, TheClientProcessIdIsThatOfTheProcessHoldingTheClientEnd) {
  NamedPipeServer server;
  server.Create(u"", nullptr);
  win32::RegisterProcessProgram(u"pipe_client.exe", [&](win32::ChildProcess&) -> win32::DWORD {
    win32::HANDLE client = OpenClient(server.Name());
    ClientWrite(client, "p");
    ClientRead(client, 1);
    win32::CloseHandle(client);
    return 0;
  });
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::PROCESS_INFORMATION info{};
  std::u16string command = u"\"C:\\pipe_client.exe\"";
  ASSERT_TRUE(win32::CreateProcessW(u"C:\\pipe_client.exe", command.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                    &startup, &info));
  server.Connect();
  EXPECT_EQ(server.GetClientProcessId(), info.dwProcessId);
  char byte;
  server.ReadExactly(&byte, 1);
  server.Write("k", 1);
  win32::WaitForSingleObjectEx(info.hProcess, win32::INFINITE, 0);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  win32::ResetProcessTable();
}

TEST(NamedPipeServerTest, WithoutTheClientIdCallTheChannelRefusesToAnswer) {
  win32::ScopedKernel32ExportRemoval removal("GetNamedPipeClientProcessId");
  NamedPipeServer server;
  EXPECT_EQ(ErrorText([&] { server.GetClientProcessId(); }), "No get client id fun");
}

TEST(NamedPipeServerTest, SystemFailuresCarryTheOperationTextAndTheCode) {
  struct Case {
    const char* call;
    const char* expected;
  };
  for (const Case& c : {Case{"CreateNamedPipeW", "Create pipe error: 8"}, Case{"CoCreateGuid", "Create guid error: "}}) {
    win32::ScopedCallFailure failure(c.call, 8);
    NamedPipeServer server;
    const std::string text = ErrorText([&] { server.Create(u"", nullptr); });
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.call << ": " << text;
  }
  NamedPipeServer server;
  server.Create(u"", nullptr);
  {
    win32::ScopedCallFailure failure("ConnectNamedPipe", 1450);
    EXPECT_EQ(ErrorText([&] { server.Connect(); }).rfind("Connect pipe error: 1450", 0), 0u);
  }
  try {
    win32::ScopedCallFailure failure("ConnectNamedPipe", 1450);
    server.Connect();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), 1450);
    EXPECT_EQ(e.code().category(), std::system_category());
  }
}

}  // namespace
}  // namespace bl::product_update
