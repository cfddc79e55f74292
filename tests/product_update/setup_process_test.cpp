#include "product_update/setup_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/public/self_defence_control.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_setup_program.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "product_update/setup_messages.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/environment_strings.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/processes.h"

namespace bl::product_update {
namespace {

constexpr char16_t kSetupPath[] = u"C:\\Setup\\setup.exe";

class SelfDefenceDouble final : public oru::UncountedObjectImpl<ISelfDefenceControl> {
 public:
  explicit SelfDefenceDouble(oru::test::FakeSetupProgram* program) : m_program(program) {}
  oru::result_t Reserved3() override { return oru::eNotSupported; }
  oru::result_t Reserved4() override { return oru::eNotSupported; }
  oru::result_t Reserved5() override { return oru::eNotSupported; }
  oru::result_t Reserved6() override { return oru::eNotSupported; }
  oru::result_t Reserved7() override { return oru::eNotSupported; }
  oru::result_t Reserved8() override { return oru::eNotSupported; }
  oru::result_t RegisterInvisibleProcess(uint32_t pid) override {
    invisible.push_back(pid);
    return invisible_answer;
  }
  oru::result_t SetProcessesProtection(const uint32_t* pids, uint32_t count, bool enable) override {
    protected_pids.assign(pids, pids + count);
    started_before_protection = m_program->Started();
    return protection_answer;
  }
  oru::result_t IsAvailable() override { return available; }
  oru::result_t IsFileProtected(const char16_t*) override { return 1; }

  oru::result_t available = 0;
  oru::result_t protection_answer = 0;
  oru::result_t invisible_answer = 0;
  std::vector<uint32_t> protected_pids;
  std::vector<uint32_t> invisible;
  bool started_before_protection = true;

 protected:
  void DeleteThis() override {}

 private:
  oru::test::FakeSetupProgram* m_program;
};

class SetupProcessTest : public ::testing::Test {
 protected:
  SetupProcessTest() : m_self_defence(&m_program) {
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    m_host.Provide(oru::ITracer::iid, &m_host_tracer);
    m_host.Provide(ISelfDefenceControl::iid, &m_self_defence);
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    m_environment[u"MV_SETUP_TEMP_FOLDER"] = std::u16string(m_folder.path().begin(), m_folder.path().end());
    m_environment[u"MV_SETUP_LOG_FOLDER"] = u"C:\\Logs";
  }
  ~SetupProcessTest() override {
    m_program.OpenGate();
    win32::ResetProcessTable();
    oru::detail::GetModuleTracerHolder().reset();
  }

  void Script(const std::string& text) { std::ofstream(m_folder.File("script")) << text; }

  bool Traced(const std::string& part) const {
    for (const std::string& text : m_tracer.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  win32::ProcessRecord LastRecord() const {
    const auto records = win32::ProcessRecords();
    return records.empty() ? win32::ProcessRecord{} : records.back();
  }

  oru::test::TempFolder m_folder;
  oru::test::FakeSetupProgram m_program{u"setup.exe"};
  SelfDefenceDouble m_self_defence;
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_host_tracer{1000};
  oru::test::MemoryTracer m_tracer{1000};
  EnvironmentMap m_environment;
};

TEST_F(SetupProcessTest, TheSetupSeesItsChannelAndRunsOnlyOnceProtected) {
  Script("read\nsend 05 00 00 00 0d 00 00 00 01\n");
  SetupProcess setup(kSetupPath, u"", m_environment, false);
  const std::shared_ptr<NamedPipeServer> pipe = setup.GetPipe();
  EXPECT_EQ(m_program.Channel(), pipe->Name());
  EXPECT_EQ(pipe->Name().size(), 41u);
  EXPECT_FALSE(m_self_defence.started_before_protection);
  EXPECT_EQ(m_self_defence.protected_pids, std::vector<uint32_t>{setup.GetProcessId()});
  EXPECT_EQ(m_self_defence.invisible, std::vector<uint32_t>{setup.GetProcessId()});
  EXPECT_EQ(setup.GetPipe(), pipe);

  // The conversation runs in framed messages.
  DownloadDistrItem item;
  item.item = 1;
  WriteMessage(*pipe, item.Serialize());
  MessageReader reader = ReadMessage(*pipe);
  ASSERT_EQ(reader.PeekId(), InstallationFinished::kId);
  InstallationFinished finished;
  finished.Deserialize(reader);
  EXPECT_TRUE(finished.success);
  m_program.WaitDone();
  EXPECT_EQ(m_program.Received(), (std::vector<std::vector<uint8_t>>{item.Serialize()}));

  // The variables went to the child alone.
  EXPECT_EQ(win32::GetEnvironmentVariableW(u"MV_SETUP_CH", nullptr, 0), 0u);
  const auto environment = LastRecord().environment;
  EXPECT_NE(std::find(environment.begin(), environment.end(), u"MV_SETUP_LOG_FOLDER=C:\\Logs"), environment.end());
  EXPECT_TRUE(Traced("product update\tProcess with id " + std::to_string(setup.GetProcessId()) + " started."));
}

TEST_F(SetupProcessTest, CommandLinesEndInTheRunKind) {
  struct Case {
    std::u16string arguments;
    bool install;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"", false, u"\"C:\\Setup\\setup.exe\" /c"},
      {u"/s", true, u"\"C:\\Setup\\setup.exe\" /s "},
      {u"/s", false, u"\"C:\\Setup\\setup.exe\" /s /c"},
      {u"", true, u"\"C:\\Setup\\setup.exe\" "},
  };
  Script("");
  for (const Case& c : cases) {
    SetupProcess setup(kSetupPath, c.arguments, m_environment, c.install);
    EXPECT_EQ(LastRecord().command_line, c.expected);
    EXPECT_NE(LastRecord().creation_flags & win32::CREATE_SUSPENDED, 0u);
    setup.ClosePipe();
  }
}

TEST_F(SetupProcessTest, AForeignClientIsRefusedAndDroppedForTheRealSetup) {
  oru::test::FakeSetupProgram gated(u"setup.exe", false);
  Script("send 05 00 00 00 0c 00 00 00 00\nread\n");
  SetupProcess setup(kSetupPath, u"", m_environment, false);
  // A client of this very test process takes the pipe first.
  const std::u16string name = LastRecord().environment.empty() ? u"" : [&] {
    for (const std::u16string& entry : LastRecord().environment) {
      if (entry.rfind(u"MV_SETUP_CH=", 0) == 0) return entry.substr(12);
    }
    return std::u16string();
  }();
  win32::HANDLE foreign = win32::CreateFileW(name.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
  ASSERT_NE(foreign, win32::INVALID_HANDLE_VALUE);
  try {
    setup.GetPipe();
    ADD_FAILURE() << "the foreign client was taken";
  } catch (const oru::ResultCodeException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000066));
  }
  EXPECT_TRUE(Traced("product update\tIncorrect client process id "));
  // The foreign end sees its connection gone.
  char byte = 0;
  win32::DWORD read = 0;
  EXPECT_FALSE(win32::ReadFile(foreign, &byte, 1, &read, nullptr));
  win32::CloseHandle(foreign);

  gated.OpenGate();
  const auto pipe = setup.GetPipe();
  MessageReader reader = ReadMessage(*pipe);
  InstallationStarted started;
  started.Deserialize(reader);
  EXPECT_FALSE(started.keep);
  WriteMessage(*pipe, DownloadDistrItem().Serialize());
  gated.WaitDone();
}

TEST_F(SetupProcessTest, AnEndedSetupHasNoProcessAndNoPipe) {
  Script("read\n");
  SetupProcess setup(kSetupPath, u"", m_environment, false);
  const uint32_t pid = setup.GetProcessId();
  EXPECT_NE(pid, 0u);
  WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
  m_program.WaitDone();
  // The program has returned; its process ends right after.
  for (;;) {
    const auto records = win32::ProcessRecords();
    if (!records.empty() && records.back().exited) break;
    std::this_thread::yield();
  }
  try {
    setup.GetPipe();
    ADD_FAILURE() << "no exception";
  } catch (const oru::RuntimeError& e) {
    EXPECT_EQ(std::u16string(e.message().c_str()), u"product update\tNo process running");
  }
  EXPECT_EQ(setup.GetProcessId(), 0u);
}

TEST_F(SetupProcessTest, WithoutActiveProtectionTheSetupRunsUnprotected) {
  // The program waits for one frame, so it is still there when asked for.
  Script("read\n");
  for (oru::result_t availability : {static_cast<oru::result_t>(0x80000042), static_cast<oru::result_t>(1)}) {
    m_self_defence.available = availability;
    m_self_defence.protected_pids.clear();
    SetupProcess setup(kSetupPath, u"", m_environment, false);
    EXPECT_TRUE(m_self_defence.protected_pids.empty());
    WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
  }
  m_host.Provide(ISelfDefenceControl::iid, nullptr);
  SetupProcess setup(kSetupPath, u"", m_environment, false);
  WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
}

TEST_F(SetupProcessTest, AFailedProtectionEndsTheSuspendedChildAndThrows) {
  struct Case {
    oru::result_t protection;
    oru::result_t invisible;
    const char* expression;
  };
  for (const Case& c : {Case{static_cast<oru::result_t>(0x80000005), 0, "selfdefenceControl->SetProcessesProtection"},
                        Case{0, static_cast<oru::result_t>(0x80000006), "selfdefenceControl->RegisterInvisibleProcess"}}) {
    m_self_defence.protection_answer = c.protection;
    m_self_defence.invisible_answer = c.invisible;
    try {
      SetupProcess setup(kSetupPath, u"", m_environment, false);
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.protection < 0 ? c.protection : c.invisible);
    }
    EXPECT_TRUE(Traced(c.expression));
    const win32::ProcessRecord record = LastRecord();
    EXPECT_FALSE(record.resumed);
    EXPECT_TRUE(record.terminated);
  }
}

TEST_F(SetupProcessTest, AFailedStartIsTracedAndThrown) {
  Script("");
  try {
    SetupProcess setup(u"C:\\Setup\\missing.exe", u"", m_environment, false);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_LT(e.result(), 0);
  }
  EXPECT_TRUE(Traced("detail::CreateProcessW( exePath, args, processId, m_process, threadHandle, envVars, 0 )"));
}

}  // namespace
}  // namespace bl::product_update
