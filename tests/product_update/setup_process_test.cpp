/*
 * Checks how SetupProcess starts a setup program, guards it and talks to it over a named pipe. The
 * fixture puts a signed setup.exe into a temporary folder, and a fake program of that name runs in
 * its place, following a small script file. The host services are doubles: one records the
 * protection calls and notes whether the child had already started, the other probes the file
 * while its signature is checked. A test writes the script, builds SetupProcess, gets the pipe and
 * exchanges framed messages, then compares traces, process records and received frames. The last
 * test runs a real child program instead of the fake one.
 */
#include "product_update/setup_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/public/self_defence_control.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_setup_program.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/module_information.h"
#include "oru_host/security/signature_verifier.h"
#include "product_update/public/module_information.h"
#include "product_update/setup_messages.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/system/environment_strings.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"
#include "win32/processes/processes.h"

namespace bl::product_update {
namespace {


// Stands in for the self-defence service. It stores the process ids it is given and returns the
// codes a test has set, so that a test can choose which step fails.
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
    // The ids are copied because the array belongs to the caller.
    protected_pids.assign(pids, pids + count);
    // Sampled before the hook and before the answer, so it tells whether the child had run any of
    // its script by the time protection was asked for.
    started_before_protection = m_program->Started();
    if (on_protection) on_protection();
    return protection_answer;
  }
  oru::result_t IsAvailable() override { return available; }
  oru::result_t IsFileProtected(const char16_t*) override { return 1; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t ReloadProtectionSettings(bool, bool*) override { return oru::eNotImplemented; }

  // The tests treat 0 as active protection; 0x80000042 and 1 both stand for protection that is not
  // active.
  oru::result_t available = 0;
  oru::result_t protection_answer = 0;
  oru::result_t invisible_answer = 0;
  std::vector<uint32_t> protected_pids;
  std::vector<uint32_t> invisible;
  // Starts as true, so a test that expects false also fails when SetProcessesProtection was not
  // called at all.
  bool started_before_protection = true;
  std::function<void()> on_protection;

 protected:
  // The double is a member of the fixture and not a heap object, so there is nothing to delete
  // here.
  void DeleteThis() override {}

 private:
  oru::test::FakeSetupProgram* m_program;
};

// The host's module information over the maker's signing world; on each
// question it also tries to open the file for writing, as anyone might
// while the check runs.
class ProbingModuleInfo final : public oru::UncountedObjectImpl<IModuleInfoProvider> {
 public:
  explicit ProbingModuleInfo(IModuleInfoProvider* real) : m_real(real) {}
  oru::result_t GetModuleInfoByPath(const char16_t* path, IModuleInfo** info) override {
    // Share mode 7 allows reading, writing and deleting by others, so this open adds no
    // restriction of its own. A sharing violation then comes from the mode in which the checking
    // code holds the file.
    win32::HANDLE writer = win32::CreateFileW(path, win32::GENERIC_WRITE, 7, nullptr, win32::OPEN_EXISTING,
                                              win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != win32::INVALID_HANDLE_VALUE) {
      writable_during_check = true;
      win32::CloseHandle(writer);
    } else {
      // Read straight after the failed open, before another call can replace the thread's last
      // error.
      write_error = win32::GetLastError();
    }
    return m_real->GetModuleInfoByPath(path, info);
  }
  // Stays true once a probe has succeeded; a test that runs several cases has to reset it before
  // the case it wants to judge.
  bool writable_during_check = false;
  win32::DWORD write_error = 0;

 protected:
  void DeleteThis() override {}

 private:
  IModuleInfoProvider* m_real;
};

// A missing file gives an empty string, the same as an empty file.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SetupProcessTest : public ::testing::Test {
 protected:
  // The double keeps a pointer to m_program, which is declared earlier and is therefore already
  // constructed and destroyed later.
  SetupProcessTest() : m_self_defence(&m_program) {
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    m_host.Provide(oru::ITracer::iid, &m_host_tracer);
    m_host.Provide(ISelfDefenceControl::iid, &m_self_defence);
    m_host.Provide(IModuleInfoProvider::iid, &m_info);
    m_loaded.root.SetHostLocator(&m_host);
    // The in-process program stands for this file, which is the maker's.
    std::ofstream(m_folder.File("setup.exe"), std::ios::binary) << std::string(600, 'S');
    m_signing.SignAppendedAsMaker(m_folder.File("setup.exe"));
    m_setup_path = m_folder.Wide("setup.exe");
    // The module tracer is held in one global place, so the fixture puts its own tracer there for
    // the test and the destructor takes it out again.
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    // Each byte of the path becomes one UTF-16 unit, which is right for ASCII paths.
    m_environment[u"MV_SETUP_TEMP_FOLDER"] = std::u16string(m_folder.path().begin(), m_folder.path().end());
    m_environment[u"MV_SETUP_LOG_FOLDER"] = u"C:\\Logs";
  }
  ~SetupProcessTest() override {
    // Opened first, so that a program still held at its gate can go on before the process table is
    // reset.
    m_program.OpenGate();
    win32::ResetProcessTable();
    oru::detail::GetModuleTracerHolder().reset();
  }

  // Replaces the script that the program reads from its own folder. The temporary stream closes at
  // the end of the statement, so the text is on disk before a setup can start.
  void Script(const std::string& text) { std::ofstream(m_folder.File("script")) << text; }

  // Searches all lines traced since the fixture was built. In a test with several cases a match
  // may stem from an earlier one.
  bool Traced(const std::string& part) const {
    for (const std::string& text : m_tracer.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Gives an empty record when no process was started, as back() on an empty vector is undefined.
  win32::ProcessRecord LastRecord() const {
    const auto records = win32::ProcessRecords();
    return records.empty() ? win32::ProcessRecord{} : records.back();
  }

  oru::test::TempFolder m_folder;
  oru::test::MakerSigning m_signing;
  // Member order matters here: the verifier needs the root certificate of m_signing, the module
  // information needs the verifier, and m_info needs the module information.
  oru::objptr_t<oru_host::SignatureVerifier> m_verifier = oru_host::SignatureVerifier::Create({m_signing.root().der});
  oru::objptr_t<oru_host::ModuleInfoProvider> m_real_info = oru_host::ModuleInfoProvider::Create(m_verifier.get());
  ProbingModuleInfo m_info{m_real_info.get()};
  std::u16string m_setup_path;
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
  // The sent bytes are one frame: a four-byte little-endian length of 5, then the id 0d 00 00 00,
  // which is 13, and one byte 01 for success. Read back below, this is InstallationFinished.
  Script("read\nsend 05 00 00 00 0d 00 00 00 01\n");
  SetupProcess setup(m_setup_path, u"", m_environment, false);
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
  // PeekId leaves the reader at the id, so Deserialize can still read the message from its
  // beginning.
  ASSERT_EQ(reader.PeekId(), InstallationFinished::kId);
  InstallationFinished finished;
  finished.Deserialize(reader);
  EXPECT_TRUE(finished.success);
  // What the program received is compared after it has finished, when no further frame can be
  // added.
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
  // The quoted path already ends in a space. With the arguments /s and no install, another space
  // and /c follow, giving the path, then /s /c; an install leaves the trailing space.
  const std::u16string quoted = u"\"" + m_setup_path + u"\" ";
  const std::vector<Case> cases = {
      {u"", false, quoted + u"/c"},
      {u"/s", true, quoted + u"/s "},
      {u"/s", false, quoted + u"/s /c"},
      {u"", true, quoted},
  };
  // With an empty script the program has no conversation to hold, so no pipe is needed in the
  // loop.
  Script("");
  for (const Case& c : cases) {
    SetupProcess setup(m_setup_path, c.arguments, m_environment, c.install);
    EXPECT_EQ(LastRecord().command_line, c.expected);
    EXPECT_NE(LastRecord().creation_flags & win32::CREATE_SUSPENDED, 0u);
    setup.ClosePipe();
  }
}

TEST_F(SetupProcessTest, AForeignClientIsRefusedAndDroppedForTheRealSetup) {
  // Created with its gate closed, so the program cannot connect before this test has taken the
  // pipe itself.
  oru::test::FakeSetupProgram gated(u"setup.exe", false);
  Script("send 05 00 00 00 0c 00 00 00 00\nread\n");
  SetupProcess setup(m_setup_path, u"", m_environment, false);
  // A client of this very test process takes the pipe first.
  const std::u16string name = LastRecord().environment.empty() ? u"" : [&] {
    for (const std::u16string& entry : LastRecord().environment) {
      // The prefix MV_SETUP_CH= has 12 characters, so the pipe name begins at index 12. It is
      // taken from the child's environment because GetPipe has not yet returned a pipe.
      if (entry.rfind(u"MV_SETUP_CH=", 0) == 0) return entry.substr(12);
    }
    return std::u16string();
  }();
  // 0xC0000000 asks for reading and writing, and 3 is OPEN_EXISTING.
  win32::HANDLE foreign = win32::CreateFileW(name.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
  ASSERT_NE(foreign, win32::INVALID_HANDLE_VALUE);
  try {
    // The connected client has the process id of this test and not that of the started child, so
    // GetPipe throws.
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

  // The refusal must leave the SetupProcess usable: the real child now connects under the same
  // name and the next GetPipe takes it.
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
  SetupProcess setup(m_setup_path, u"", m_environment, false);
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
  // GetPipe had succeeded before, so this also shows that an earlier pipe is not handed out once
  // the process has ended.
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
  // One code is negative, a failure, and the other is positive; neither is 0, and in both cases
  // the setup must run without a protection call.
  for (oru::result_t availability : {static_cast<oru::result_t>(0x80000042), static_cast<oru::result_t>(1)}) {
    m_self_defence.available = availability;
    // Cleared in each round, so that an empty list speaks for this round's process.
    m_self_defence.protected_pids.clear();
    SetupProcess setup(m_setup_path, u"", m_environment, false);
    EXPECT_TRUE(m_self_defence.protected_pids.empty());
    WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
  }
  // The third way to be without protection: the host has no such service at all.
  m_host.Provide(ISelfDefenceControl::iid, nullptr);
  SetupProcess setup(m_setup_path, u"", m_environment, false);
  WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
}

TEST_F(SetupProcessTest, AFailedProtectionEndsTheSuspendedChildAndThrows) {
  struct Case {
    oru::result_t protection;
    oru::result_t invisible;
    const char* expression;
  };
  // Exactly one of the two calls fails in each case, so the traced expression shows which failure
  // was met.
  for (const Case& c : {Case{static_cast<oru::result_t>(0x80000005), 0, "selfdefenceControl->SetProcessesProtection"},
                        Case{0, static_cast<oru::result_t>(0x80000006), "selfdefenceControl->RegisterInvisibleProcess"}}) {
    m_self_defence.protection_answer = c.protection;
    m_self_defence.invisible_answer = c.invisible;
    try {
      SetupProcess setup(m_setup_path, u"", m_environment, false);
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.protection < 0 ? c.protection : c.invisible);
    }
    EXPECT_TRUE(Traced(c.expression));
    const win32::ProcessRecord record = LastRecord();
    // The child is still suspended when the failure comes, and it has to be terminated without
    // having been resumed. Otherwise an unprotected setup would run or a suspended process would
    // stay behind.
    EXPECT_FALSE(record.resumed);
    EXPECT_TRUE(record.terminated);
  }
}

TEST_F(SetupProcessTest, AFailedStartIsTracedAndThrown) {
  Script("");
  // The file itself is present and signed, so error 2 can come from the injected failure alone. As
  // a result code it becomes 0x80070002.
  win32::InjectCallFailure("CreateProcessW", 2);
  try {
    SetupProcess setup(m_setup_path, u"", m_environment, false);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80070002));
  }
  EXPECT_TRUE(Traced("detail::CreateProcessW( exePath, args, processId, m_process, threadHandle, envVars, 0 )"));
}

TEST_F(SetupProcessTest, OnlyTheMakersUnchangedFileIsStartedAndNobodyWritesItWhileChecked) {
  Script("read\n");
  const std::string path = m_folder.File("setup.exe");
  const std::string signed_bytes = ReadText(path);
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    bool starts;
  };
  std::string altered = signed_bytes;
  // Index 10 lies within the 600 signed bytes and not in the signature appended behind them.
  altered[10] = 'X';
  const Case cases[] = {
      {"unsigned", std::string(600, 'S'), false},
      {"altered after signing", altered, false},
      {"missing", "", false},
      {"signed by the maker", signed_bytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    // The process table is not reset between cases, so the count is compared with its value before
    // the case.
    const size_t before = win32::ProcessRecords().size();
    // Cleared here because earlier cases may have probed the file too.
    m_info.writable_during_check = false;
    if (!c.starts) {
      try {
        SetupProcess setup(m_setup_path, u"", m_environment, false);
        ADD_FAILURE() << "started";
      } catch (const oru::CheckResultFailedException& e) {
        // 0x80070002 is file not found; 0x80070241 carries Win32 error 577, an image whose
        // signature cannot be verified.
        EXPECT_EQ(e.result(), static_cast<oru::result_t>(c.bytes.empty() ? 0x80070002 : 0x80070241));
      }
      EXPECT_EQ(win32::ProcessRecords().size(), before) << "nothing was started";
      EXPECT_TRUE(Traced(c.bytes.empty() ? "OpenUnchangeable(exePath)"
                                         : "product update\tSetup program is not signed by the maker: "));
      EXPECT_FALSE(Traced("detail::CreateProcessW(")) << "nothing was tried";
      continue;
    }
    SetupProcess setup(m_setup_path, u"", m_environment, false);
    EXPECT_EQ(win32::ProcessRecords().size(), before + 1);
    EXPECT_FALSE(m_info.writable_during_check);
    EXPECT_EQ(m_info.write_error, 32u) << "a sharing violation";
    WriteMessage(*setup.GetPipe(), DownloadDistrItem().Serialize());
    m_program.WaitDone();
  }
  // Once started, the file may be written again.
  win32::HANDLE writer = win32::CreateFileW(m_setup_path.c_str(), win32::GENERIC_WRITE, 7, nullptr,
                                            win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  // The hold on the file ends after the start; a lasting one would block a later download from
  // replacing it.
  EXPECT_NE(writer, win32::INVALID_HANDLE_VALUE);
  win32::CloseHandle(writer);
}

// The built setup fixture as a real child, copied where the download puts
// it: without the execute bit, signed by the maker behind its bytes.
TEST_F(SetupProcessTest, TheRealSetupProgramRunsSuspendedUntilProtectedAndTalksOverItsPipe) {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  const std::string path = m_folder.File("ztrsetup.bin");
  std::filesystem::copy_file(std::string(dir != nullptr ? dir : ".") + "/lib/ztr-fake-setup", path);
  ::chmod(path.c_str(), 0600);
  // Signed after the copy, because the signature is appended to this file's own bytes.
  m_signing.SignAppendedAsMaker(path);
  DownloadDistrItem item;
  item.item = 7;
  Script("read\nsend 05 00 00 00 0d 00 00 00 01\n");
  // Starts as true, so the check below fails if the hook is not run.
  bool log_before_protection = true;
  // Runs inside SetProcessesProtection. The child writes its log once it runs, so a log that
  // exists by then would mean it was resumed too early.
  m_self_defence.on_protection = [&] { log_before_protection = std::filesystem::exists(m_folder.File("log")); };

  SetupProcess setup(oru::test::Widen(path), u"/s", m_environment, true);
  const uint32_t pid = setup.GetProcessId();
  EXPECT_FALSE(log_before_protection) << "the child waited behind its gate";
  EXPECT_EQ(m_self_defence.protected_pids, std::vector<uint32_t>{pid});
  const std::shared_ptr<NamedPipeServer> pipe = setup.GetPipe();
  EXPECT_EQ(pipe->GetClientProcessId(), pid);
  WriteMessage(*pipe, item.Serialize());
  MessageReader reader = ReadMessage(*pipe);
  InstallationFinished finished;
  finished.Deserialize(reader);
  EXPECT_TRUE(finished.success);
  // The last frame may arrive before the process has ended, so the record is polled until it shows
  // the exit.
  for (;;) {
    const auto records = win32::ProcessRecords();
    if (!records.empty() && records.back().exited) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(LastRecord().exit_code, 0u);
  EXPECT_EQ(LastRecord().command_line, u"\"" + oru::test::Widen(path) + u"\" /s ");
  std::string hex;
  // Room for two hex digits and the terminating zero.
  char two[3];
  for (uint8_t b : item.Serialize()) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  std::string name(pipe->Name().begin(), pipe->Name().end());
  // The child's log proves from its own side what it got: process id, effective user, pipe name,
  // argument and the exact bytes of the frame.
  EXPECT_EQ(ReadText(m_folder.File("log")), "started " + std::to_string(pid) + " " + std::to_string(::geteuid()) +
                                                " " + name + "\narg /s\nreceived " + hex + "\ndone\n");
  EXPECT_EQ(win32::GetEnvironmentVariableW(u"MV_SETUP_CH", nullptr, 0), 0u);
}

}  // namespace
}  // namespace bl::product_update
