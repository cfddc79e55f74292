#include "ui_bridge/ui_restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/process_monitor_double.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/exception.h"
#include "win32/files/known_folders.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

std::vector<char16_t> Block(const std::vector<std::u16string>& entries) {
  std::vector<char16_t> block;
  for (const auto& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

std::vector<std::u16string> Entries(const std::vector<char16_t>& block) {
  std::vector<std::u16string> entries;
  for (const char16_t* p = block.data(); *p != 0; p += entries.back().size() + 1) entries.emplace_back(p);
  return entries;
}

TEST(UiRestartTest, QuoteCommandLine) {
  struct Case {
    const char16_t* path;
    const char16_t* arguments;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"C:\\P F\\ztrui.exe", u"", u"\"C:\\P F\\ztrui.exe\""},
      {u"C:\\P F\\ztrui.exe", u"-hidden -x", u"\"C:\\P F\\ztrui.exe\" -hidden -x"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteCommandLine(c.path, c.arguments), c.expected);
}

TEST(UiRestartTest, ThisModuleFolderHoldsTheRunningProgram) {
  const std::u16string folder = GetThisModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'\\');
}

TEST(UiRestartTest, EnvironmentTakesTheServiceFoldersSplitsAtTheFirstEqualsAndSorts) {
  win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"D:\\Service PF");
  oru::test::MemoryTracer tracer;
  const auto user = Block({u"Path=C:\\bin;C:\\x", u"ProgramFiles=C:\\Mine", u"b=1", u"A=b=c", u"E=", u"=C:=C:\\x",
                           u"NoSign", u"b=2"});
  const auto built = BuildUiEnvironmentBlock(&tracer, user.data());
  win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"");
  EXPECT_EQ(Entries(built), (std::vector<std::u16string>{u"=C:=C:\\x", u"A=b=c", u"E=", u"Path=C:\\bin;C:\\x",
                                                         u"ProgramFiles=D:\\Service PF", u"b=2"}));
  const auto texts = tracer.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Known enviroment value overriden ProgramFiles old value = C:\\Mine new value = "
                          "D:\\Service PF"),
            std::string::npos)
      << texts[0];
}

TEST(UiRestartTest, AFailedFolderReadKeepsTheValue) {
  win32::ScopedCallFailure failure("SHGetKnownFolderPath", 0x80004005);
  const auto user = Block({u"windir=C:\\Mine", u"SystemRoot=C:\\Mine"});
  EXPECT_EQ(Entries(BuildUiEnvironmentBlock(nullptr, user.data())),
            (std::vector<std::u16string>{u"SystemRoot=C:\\Mine", u"windir=C:\\Mine"}));
}

class UiStartTest : public win32::test::IdentityFixture {
 protected:
  UiStartTest() : m_clock_override(clock) {
    win32::ResetProcessTable();
    win32::AddSession(2, win32::MakeLocalUserIdentity(u"alice", 1001));
    win32::SetEnvironmentBlockStrings({u"Path=C:\\bin", u"ProgramFiles=C:\\Mine"});
    win32::RegisterProcessProgram(u"ztrui.exe", [](win32::ChildProcess&) -> win32::DWORD { return 0; });
    win32::RegisterProcessProgram(u"other.exe", [](win32::ChildProcess&) -> win32::DWORD { return 0; });
  }
  ~UiStartTest() override { win32::ResetProcessTable(); }

  static win32::HANDLE UserToken() {
    win32::HANDLE token = nullptr;
    EXPECT_TRUE(win32::WTSQueryUserToken(2, &token));
    return token;
  }

  win32::ManualClock clock;

 private:
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(UiStartTest, TheUserInterfaceStartsOnTheInteractiveDesktopWithTheServiceFolders) {
  win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"D:\\Service PF");
  const win32::HANDLE token = UserToken();
  win32::HANDLE process = nullptr;
  EXPECT_EQ(StartUiProcessInSession(nullptr, token, u"C:\\P\\ztrui.exe", u"\"C:\\P\\ztrui.exe\" -hidden", &process),
            0u);
  win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"");
  ASSERT_NE(process, nullptr);
  win32::CloseHandle(process);
  win32::CloseHandle(token);
  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].session, 2u);
  EXPECT_EQ(records[0].desktop, u"winsta0\\default");
  EXPECT_EQ(records[0].command_line, u"\"C:\\P\\ztrui.exe\" -hidden");
  EXPECT_EQ(records[0].creation_flags, win32::CREATE_UNICODE_ENVIRONMENT);
  EXPECT_EQ(records[0].environment,
            (std::vector<std::u16string>{u"Path=C:\\bin", u"ProgramFiles=D:\\Service PF"}));
}

TEST_F(UiStartTest, FailuresOfTheStartRoadsAnswerTheWindowsError) {
  struct Case {
    const char* call;
    bool ui;
  };
  const Case cases[] = {{"CreateEnvironmentBlock", true},  {"DuplicateTokenEx", true},
                        {"CreateProcessAsUserW", true},    {"CreateEnvironmentBlock", false},
                        {"DuplicateTokenEx", false},       {"CreateProcessAsUserW", false}};
  const win32::HANDLE token = UserToken();
  for (const Case& c : cases) {
    win32::ScopedCallFailure failure(c.call, 1450);
    win32::HANDLE process = nullptr;
    const win32::DWORD error = c.ui ? StartUiProcessInSession(nullptr, token, u"ztrui.exe", u"ztrui.exe", &process)
                                    : StartProcessAsUser(token, u"other.exe", u"other.exe", &process);
    EXPECT_EQ(error, 1450u) << c.call << " " << c.ui;
    EXPECT_EQ(process, nullptr);
  }
  win32::CloseHandle(token);
  EXPECT_TRUE(win32::ProcessRecords().empty());
}

TEST_F(UiStartTest, ADisconnectedSessionIsTriedThirtyTimesAHundredMillisecondsApart) {
  struct Case {
    uint32_t failures;
    uint32_t sleeps;
    win32::DWORD expected;
    size_t started;
  };
  // 30 failures are all the tries: the 31st would have succeeded.
  const Case cases[] = {{2, 2, 0, 1}, {30, 29, 233, 0}};
  const win32::HANDLE token = UserToken();
  for (const Case& c : cases) {
    win32::ResetProcessTable();
    win32::RegisterProcessProgram(u"other.exe", [](win32::ChildProcess&) -> win32::DWORD { return 0; });
    win32::InjectCallFailure("CreateProcessAsUserW", 233, c.failures);
    const uint64_t start = clock.TickCount64();
    std::atomic<bool> done{false};
    win32::DWORD error = 0xFFFF;
    win32::HANDLE process = nullptr;
    std::thread starter([&] {
      error = StartProcessAsUser(token, u"other.exe", u"other.exe -x", &process);
      done = true;
    });
    while (!done) {
      if (clock.PendingWaits() > 0) {
        clock.Advance(10);
      } else {
        std::this_thread::yield();
      }
    }
    starter.join();
    win32::InjectCallFailure("CreateProcessAsUserW", 0, 0);
    EXPECT_EQ(error, c.expected);
    const uint64_t elapsed = clock.TickCount64() - start;
    // At least 100 ms between tries (a sleeper that just woke may take an
    // extra step of the driver, so no upper bound).
    EXPECT_GE(elapsed, uint64_t{100} * c.sleeps);
    EXPECT_EQ(win32::ProcessRecords().size(), c.started);
    if (process != nullptr) win32::CloseHandle(process);
  }
  win32::CloseHandle(token);
}

TEST_F(UiStartTest, RestartStartsTheProductUserInterfaceFromTheModuleFolderWithTheRecordedArguments) {
  const std::u16string folder = GetThisModuleFolder();
  ClientRestartInfo record{2, u"X:\\Elsewhere\\ZTRUI.EXE", u"\"X:\\Elsewhere\\ZTRUI.EXE\" -hidden -tray"};
  RestartUiProcess(nullptr, record);
  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].session, 2u);
  EXPECT_EQ(records[0].application_name, folder + u"\\ztrui.exe");
  EXPECT_EQ(records[0].command_line, u"\"" + folder + u"\\ztrui.exe\" -hidden -tray");
}

TEST_F(UiStartTest, RestartFailures) {
  const auto code = [](const ClientRestartInfo& record) -> uint32_t {
    try {
      RestartUiProcess(nullptr, record);
    } catch (const oru::ResultCodeException& e) {
      return static_cast<uint32_t>(e.result());
    }
    return 0;
  };
  // Another program in the user interface's place is never started.
  EXPECT_NE(code({2, u"C:\\P\\other.exe", u"\"C:\\P\\other.exe\""}), 0u);
  // A session without a user.
  EXPECT_NE(code({7, u"C:\\P\\ztrui.exe", u"\"C:\\P\\ztrui.exe\""}), 0u);
  {
    win32::ScopedCallFailure failure("CreateProcessAsUserW", 1450);
    EXPECT_EQ(code({2, u"C:\\P\\ztrui.exe", u"\"C:\\P\\ztrui.exe\""}), 1450u);
  }
  EXPECT_TRUE(win32::ProcessRecords().empty());
}

class RestartCommandLineTest : public ::testing::Test {
 protected:
  RestartCommandLineTest() {
    locator.Provide(IBelvokBridge::iid, bridge.get());
    loaded.root.TaskManagerObject().SetHandler(kTmOpGetTextProperty, [this](const auto& args) -> uintptr_t {
      calls.emplace_back(args.begin(), args.end());
      if (args[0] != kTmCommandLineProperty || args[4] != kTmTextCodePage) return 0x80000046;
      auto* needed = reinterpret_cast<uint32_t*>(args[3]);
      *needed = static_cast<uint32_t>(tm_text.size() + 1);
      if (args[2] < tm_text.size() + 1) return size_answer;
      std::memcpy(reinterpret_cast<char*>(args[1]), tm_text.c_str(), tm_text.size() + 1);
      return read_answer;
    });
  }
  ~RestartCommandLineTest() override {
    loaded.root.TaskManagerObject().SetHandler(kTmOpGetTextProperty, nullptr);
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  test::ProcessMonitorDouble monitor;
  oru::test::MemoryTracer tracer;
  std::string tm_text = "-splash -tray";
  uintptr_t size_answer = 0x80000044;
  uintptr_t read_answer = 0;
  std::vector<std::vector<uintptr_t>> calls;  // the words of each property read
};

TEST_F(RestartCommandLineTest, TheMonitorsCommandLineWithHiddenForSplash) {
  locator.Provide(IProcessMonitor::iid, &monitor);
  monitor.Add({.pid = 40, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash -x-splash"});
  monitor.Add({.pid = 41, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -tray"});
  ClientRestartInfo record{2, u"C:\\P\\ztrui.exe", u""};
  GetRestartCommandLine(&tracer, &locator, 40, record);
  EXPECT_EQ(record.restart_command_line, u"\"C:\\P\\ztrui.exe\" -hidden -x-hidden");
  GetRestartCommandLine(&tracer, &locator, 41, record);
  EXPECT_EQ(record.restart_command_line, u"\"C:\\P\\ztrui.exe\" -tray");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(tracer.Texts().empty());
}

TEST_F(RestartCommandLineTest, WithoutTheMonitorsAnswerTheTaskManagersText) {
  struct Case {
    bool monitor;
    const char* trace;
  };
  const Case cases[] = {{false, "oru::sOk == oru::GetInterface(GetServiceLocator(), processMonitor.Ref())"},
                        {true, "Can't get client info from process monitor, try TM"}};
  for (const Case& c : cases) {
    locator.Provide(IProcessMonitor::iid, c.monitor ? &monitor : nullptr);
    tracer.ClearRecords();
    calls.clear();
    ClientRestartInfo record{2, u"C:\\P F\\ztrui.exe", u""};
    GetRestartCommandLine(&tracer, &locator, 77, record);
    EXPECT_EQ(record.restart_command_line, u"\"C:\\P F\\ztrui.exe\" -hidden -tray");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][2], 0u);
    bool traced = false;
    for (const auto& text : tracer.Texts()) traced = traced || text.find(c.trace) != std::string::npos;
    EXPECT_TRUE(traced) << c.trace;
  }
}

TEST_F(RestartCommandLineTest, ReadFailuresOfTheTaskManagersTextThrow) {
  struct Case {
    uintptr_t size_answer;
    uintptr_t read_answer;
    bool check_failed;
  };
  const Case cases[] = {{0, 0, true}, {0x80000046, 0, true}, {0x80000044, 0x80000046, false}};
  for (const Case& c : cases) {
    size_answer = c.size_answer;
    read_answer = c.read_answer;
    ClientRestartInfo record{2, u"C:\\P\\ztrui.exe", u""};
    if (c.check_failed) {
      EXPECT_THROW(GetRestartCommandLine(nullptr, &locator, 77, record), oru::CheckFailedException);
    } else {
      EXPECT_THROW(GetRestartCommandLine(nullptr, &locator, 77, record), oru::CheckResultFailedException);
    }
  }
  oru::test::FakeServiceLocator empty;
  ClientRestartInfo record{2, u"C:\\P\\ztrui.exe", u""};
  EXPECT_THROW(GetRestartCommandLine(nullptr, &empty, 77, record), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace ui_bridge
