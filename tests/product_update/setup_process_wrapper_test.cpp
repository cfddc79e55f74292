/*
 * Drives SetupProcessWrapper and ProductUpdateTask through downloads, installations, driver waits,
 * the installer's pipe and the upgrade configuration. A base fixture lays out a signed setup file,
 * doubles for the host's services and a fake setup program whose script decides what it reads and
 * sends; derived fixtures add agreements, proxies, a recording sink and a local HTTPS server. A
 * test writes the script first, then builds a wrapper or a task, runs one operation and compares
 * result codes, received frames, process records and traces. Much of the work happens on other
 * threads, so the tests wait for a traced line or a sink call before they check. RenewProgram
 * gives a further case within a test a new program and an empty process table.
 */
#include "product_update/setup_process_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/public/certificate_checker.h"
#include "doubles/agreements_info_double.h"
#include "doubles/certificate_checker_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_installer_client.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_setup_program.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/portal_doubles.h"
#include "doubles/site_pki.h"
#include "doubles/system_info_provider_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/framework/module_information.h"
#include "oru_host/framework/thread_pool.h"
#include "oru_host/security/resource_protection.h"
#include "oru_host/security/signature_verifier.h"
#include "oru_host/storage/packed_storage.h"
#include "platform_utils/public/url_service.h"
#include "product_update/product_update_task.h"
#include "product_update/public/module_information.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/win32_result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "product/production_logics.h"
#include "win32/processes/processes.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace bl::product_update {
namespace {

using oru_host::ResourceProtectionHost;

// A tracer whose lines a test can wait for.
class WaitableTracer final : public oru::test::MemoryTracer {
 public:
  using MemoryTracer::MemoryTracer;
  // The base stores the line first. Taking and releasing m_wait_mutex then makes sure that a
  // waiter which found its condition false has really gone to sleep before notify_all; without
  // that, a line stored between its check and its sleep would be missed and the test would hang.
  oru::result_t Commit(char* buffer, uint32_t length) override {
    const oru::result_t rc = MemoryTracer::Commit(buffer, length);
    { std::lock_guard lock(m_wait_mutex); }
    m_changed.notify_all();
    return rc;
  }
  // Counts lines that contain the text, so two matches in one line count once.
  size_t Count(const std::string& part) const {
    size_t count = 0;
    for (const std::string& text : Texts()) count += text.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  bool Has(const std::string& part) const { return Count(part) > 0; }
  // Waits without a time limit until the total since the tracer was made reaches count. To wait
  // for a new line, a test must pass a number above the present count.
  void WaitFor(const std::string& part, size_t count = 1) {
    std::unique_lock lock(m_wait_mutex);
    m_changed.wait(lock, [&] { return Count(part) >= count; });
  }

 private:
  std::mutex m_wait_mutex;
  std::condition_variable m_changed;
};

// Keeps the log paths and the ids of interactive setups and ignores the other events. The vectors
// are filled under the lock but read directly by the tests, which is right once the call that
// reports them has returned.
class RecordingSink final : public ISetupEventsSink {
 public:
  void OnSetupDownloaded() override {}
  oru::result_t OnDownloadFinished(oru::result_t, const SetupDownloadInfo&) override { return 0; }
  void OnInstallationStartFailed(oru::result_t) override {}
  void OnInstallationStarted(uint32_t) override {}
  void OnInstallationLogs(const oru::vector_t<oru::string16_t>& paths) override {
    std::lock_guard lock(m_mutex);
    for (const oru::string16_t& path : paths) logs.emplace_back(path.c_str(), path.size());
  }
  void OnInteractiveSetupStarted(uint32_t pid) override {
    std::lock_guard lock(m_mutex);
    interactive.push_back(pid);
  }

  std::mutex m_mutex;
  std::vector<std::u16string> logs;
  std::vector<uint32_t> interactive;
};

class SessionsDouble final : public oru::test::SystemInfoProviderDouble {
 public:
  // Appends in the listed order, which matters because the interactive start is expected to take
  // the first session.
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* out) override {
    for (uint32_t id : sessions) {
      ActiveSessionInfo info;
      info.sessionId = id;
      out->push_back(info);
    }
    return 0;
  }
  std::vector<uint32_t> sessions;
};

// Puts a space before each byte, so the text can follow the word send directly: the bytes 4 and 0
// become " 04 00".
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Holds the space, two digits and the terminating zero.
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, " %02x", b);
    text += two;
  }
  return text;
}

// A script line that sends the message as one frame.
std::string Send(const SetupMessage& message) { return oru::test::FakeSetupProgram::SendStep(message.Serialize()); }

// The body is a frame without its four length bytes, beginning with the message id, as Received()
// and Serialize() give it.
template <class Message>
Message Decode(const std::vector<uint8_t>& body) {
  MessageReader reader(body);
  Message message;
  message.Deserialize(reader);
  return message;
}

ProtectFile File(const std::u16string& path) {
  ProtectFile message;
  message.path = path;
  return message;
}

// The action travels as a plain number, so the enum is converted here once for the tests.
ProtectedResourceGroup Group(uint32_t id, GroupAction action) {
  ProtectedResourceGroup message;
  message.groupId = id;
  message.action = static_cast<uint32_t>(action);
  return message;
}

MSIAuthToken Token(const std::u16string& token) {
  MSIAuthToken message;
  message.token = token;
  return message;
}

// Built from pointer and size, so the comparison covers the full string and does not depend on a
// terminator.
std::u16string Text(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

// Base of the fixtures below. Resource protection and the drivers service are created but not
// offered to the host, because their presence changes how many messages the wrapper sends and
// which jobs it queues.
class SetupProcessWrapperTest : public ::testing::Test {
 protected:
  // A token in GUID form that the installer pipe tests announce to the wrapper and let their
  // clients send.
  static constexpr char kToken[] = "7A1B2C3D-0000-4000-8000-00000000AB12";

  SetupProcessWrapperTest() {
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    m_host.Provide(oru::ITracer::iid, &m_host_tracer);
    m_host.Provide(IModuleInfoProvider::iid, m_info.get());
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_host.Provide(oru::IThreadPoolFactory::iid, m_pools.get());
    m_host.Provide(ISystemInfoProvider::iid, &m_sessions);
    m_loaded.root.SetHostLocator(&m_host);
    // Temp decides where the wrapper looks for its Setup folder. Localization comes back in
    // SetOtherParams and in /len-US, and ProductType in the registry path that ends in
    // ProductUpdate_vant.
    m_environment.SetVariable(u"Temp", m_folder.Wide());
    m_environment.SetVariable(u"TraceRoot", u"C:\\Logs");
    m_environment.SetVariable(u"Localization", u"en-US");
    m_environment.SetVariable(u"ProductType", u"vant");
    std::filesystem::create_directories(m_folder.File("Setup"));
    // The name has to match the one the wrapper builds from kSetupFileGuid, otherwise it would not
    // find the program.
    m_setup_file = m_folder.File("Setup/" + SetupFileName());
    std::ofstream(m_setup_file, std::ios::binary) << std::string(600, 'S');
    m_signing.SignAppendedAsMaker(m_setup_file);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
  }
  ~SetupProcessWrapperTest() override {
    // The program is released before the tables are reset. The global tracer holder is emptied
    // last, as it refers to a member of this fixture.
    m_program->OpenGate();
    win32::ResetProcessTable();
    win32::ResetIdentityModel();
    oru::detail::GetModuleTracerHolder().reset();
  }

  static std::string SetupFileName() {
    const std::u16string guid = kSetupFileGuid;
    return "ztr_" + std::string(guid.begin(), guid.end()) + ".exe";
  }

  // Static, since it serves as the initializer of m_program, and the fake must carry the very name
  // of the setup file to be run in its place.
  static std::unique_ptr<oru::test::FakeSetupProgram> NewProgram() {
    return std::make_unique<oru::test::FakeSetupProgram>(oru::test::Widen(SetupFileName()));
  }
  // A fresh table with a fresh program, for one more case.
  void RenewProgram() {
    // Process records count from zero afterwards and Received() belongs to a new program. Anything
    // needed from the old program has to be copied before this call.
    win32::ResetProcessTable();
    m_program = NewProgram();
  }

  // Call it before the wrapper is built. With protection the wrapper sends MSIPipeParams as an
  // extra message, so the script needs three reads for an installation and not two.
  void WithProtection() { m_host.Provide(IResourceProtection::iid, m_protection.get()); }
  void WithDrivers() { m_host.Provide(IDriversInstallation::iid, m_drivers.get()); }
  // The fake program reads this file from the folder of the setup file, so it has to be written
  // before the start.
  void Script(const std::string& text) { std::ofstream(m_folder.File("Setup/script")) << text; }

  oru::test::TempFolder m_folder;
  std::string m_setup_file;
  oru::test::MakerSigning m_signing;
  // Needs the root certificate of m_signing, which is why that member stands above; m_info in turn
  // needs this verifier.
  oru::objptr_t<oru_host::SignatureVerifier> m_verifier = oru_host::SignatureVerifier::Create({m_signing.root().der});
  oru::objptr_t<oru_host::ModuleInfoProvider> m_info = oru_host::ModuleInfoProvider::Create(m_verifier.get());
  std::unique_ptr<oru::test::FakeSetupProgram> m_program = NewProgram();
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_host_tracer{1000};
  WaitableTracer m_tracer{1000};
  oru::test::FakeEnvironment m_environment;
  // Real worker threads, so jobs run beside the test and their results have to be waited for.
  oru::objptr_t<oru_host::ThreadPoolFactory> m_pools = oru_host::ThreadPoolFactory::Create(nullptr);
  SessionsDouble m_sessions;
  oru::objptr_t<ResourceProtectionHost> m_protection = ResourceProtectionHost::Create();
  oru::objptr_t<oru_host::DriversInstallationHost> m_drivers = oru_host::DriversInstallationHost::Create();
  RecordingSink m_sink;
};

TEST_F(SetupProcessWrapperTest, EventNamesAreFreshGuidsAndARandomSourceFailureFailsConstruction) {
  SetupProcessWrapper wrapper(7, &m_sink);
  for (const std::u16string& name : {wrapper.DriversStartEventName(), wrapper.DriversReadyEventName()}) {
    ASSERT_EQ(name.size(), 7u + 36u);
    EXPECT_EQ(name.substr(0, 7), u"Global\\");
    for (size_t i = 7; i < name.size(); ++i) {
      const char16_t c = name[i];
      // A GUID's text has hyphens at offsets 8, 13, 18 and 23; the other 32 places must hold
      // upper-case hex digits.
      if (i - 7 == 8 || i - 7 == 13 || i - 7 == 18 || i - 7 == 23) {
        EXPECT_EQ(c, u'-');
      } else {
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
      }
    }
  }
  EXPECT_NE(wrapper.DriversStartEventName(), wrapper.DriversReadyEventName());
  EXPECT_TRUE(m_tracer.Has("product update\tNo resource protection, err: 0x"));

  // The bytes in memory order.
  const win32::GUID guid{0x04030201, 0x0605, 0x0807, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xA0}};
  // The first three fields lie in memory with the low byte first, so 0x04030201 is written as
  // 01020304 and 0x0605 as 0506. The last eight bytes keep their order.
  EXPECT_EQ(GuidText(guid), u"01020304-0506-0708-090A-0B0C0D0E0FA0");

  // Without a random source the event names could not be unique, so construction has to throw and
  // must not go on with a fixed or empty name.
  win32::ScopedCallFailure no_random("CoCreateGuid", 5);
  EXPECT_THROW(SetupProcessWrapper(7, &m_sink), oru::CheckResultFailedException);
}

TEST_F(SetupProcessWrapperTest, InstallationCommitsSetupItemsOnlyOnSuccessAndAnnouncesTheInstallerPipe) {
  struct Case {
    bool protection;
    bool success;
    size_t commits;
  };
  // Commits are expected when setup reports success and protection is offered; the other two cases
  // each lack one of these.
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "protection " << c.protection << ", success " << c.success);
    if (c.protection) WithProtection();
    ProtectFolder folder;
    folder.path = u"C:\\Product";
    InstallationFinished finished;
    finished.success = c.success;
    // The reads match what the wrapper sends: SetOtherParams, MSIPipeParams if there is
    // protection, then SetInstallParams. With too few reads the script would send its items too
    // early, with too many it would wait for a frame that does not come.
    Script(std::string(c.protection ? "read\nread\nread\n" : "read\nread\n") + Send(File(u"C:\\Product\\a.dll")) +
           Send(folder) + Send(finished));
    {
      SetupProcessWrapper wrapper(7, &m_sink);
      uint32_t pid = 0;
      // The call returns 0 even when setup reports that it did not succeed; in this test the
      // difference shows in the commits.
      EXPECT_EQ(wrapper.StartInstallation(u"-s", &pid, true), 0);
      EXPECT_NE(pid, 0u);
      m_program->WaitDone();
      const auto received = m_program->Received();
      // Asserted before indexing, because received[1] is read below when protection is on.
      ASSERT_EQ(received.size(), c.protection ? 3u : 2u);
      const SetOtherParams other = Decode<SetOtherParams>(received[0]);
      EXPECT_EQ(other.localization, u"en-US");
      EXPECT_TRUE(other.isBeta);
      if (c.protection) {
        const MSIPipeParams params = Decode<MSIPipeParams>(received[1]);
        // Pipe name and token are both 36 characters long, the length of a GUID text, and they
        // must differ from each other.
        EXPECT_EQ(params.pipeName.size(), 36u);
        EXPECT_EQ(params.token.size(), 36u);
        EXPECT_NE(params.pipeName, params.token);
      }
      const SetInstallParams install = Decode<SetInstallParams>(received.back());
      // Setup signals the wrapper through these names, so it has to be told exactly those the
      // wrapper holds.
      EXPECT_EQ(install.driversStartEvent, wrapper.DriversStartEventName());
      EXPECT_EQ(install.driversReadyEvent, wrapper.DriversReadyEventName());
      EXPECT_TRUE(install.flag1);
      EXPECT_TRUE(install.flag2);
      EXPECT_NE(m_program->CommandLine().find(u" -s"), std::u16string::npos);
    }
    const auto commits = m_protection->Commits();
    // Checked after the wrapper is gone, so a commit made during its destruction would be counted
    // as well.
    ASSERT_EQ(commits.size(), c.commits);
    if (c.commits == 1) {
      EXPECT_EQ(commits[0].groupId, kSetupProtectionGroupId);
      ASSERT_EQ(commits[0].items.protectedFiles.size(), 1u);
      EXPECT_EQ(Text(commits[0].items.protectedFiles[0].path), u"C:\\Product\\a.dll");
      EXPECT_EQ(commits[0].items.protectedFolders.size(), 1u);
    }
    EXPECT_TRUE(m_tracer.Has("product update\tHandle protection msg: ProtectFile"));
    // Each case gets an empty record of commits and starts without the service, so the case
    // without protection does not inherit it.
    m_protection = ResourceProtectionHost::Create();
    m_host.Provide(IResourceProtection::iid, nullptr);
    RenewProgram();
  }
}

TEST_F(SetupProcessWrapperTest, DriversRunBetweenSetupsStartAndReadyEventsAndLogsReachTheSink) {
  WithProtection();
  WithDrivers();
  InstallationStarted started;
  // With keep false the wrapper queues a drivers job, which waits for the start event before it
  // calls the drivers service.
  started.keep = false;
  InstallationLogs logs;
  logs.primaryLog = u"C:\\Logs\\setup.log";
  InstallationFinished finished;
  finished.success = true;
  InstallationLogs only_secondary;
  // Has no primary path. The sink gets two paths from the two messages, so an empty path is not
  // reported.
  only_secondary.secondaryLog = u"C:\\Logs\\msi.log";
  // The step set-start signals the drivers start event and wait-ready waits until the wrapper has
  // set the ready event. The program goes on to its logs and its final message after that.
  Script("read\nread\nread\n" + Send(started) + "set-start\nwait-ready\n" + Send(logs) + Send(only_secondary) +
         Send(finished));
  SetupProcessWrapper wrapper(7, &m_sink);
  uint32_t pid = 0;
  EXPECT_EQ(wrapper.StartInstallation(u"-s", &pid, false), 0);
  m_program->WaitDone();
  // A failed step of the script would show here, so this covers the ready event too.
  EXPECT_FALSE(m_program->Failed());
  EXPECT_EQ(m_drivers->Calls(), 1u);
  EXPECT_TRUE(m_tracer.Has("product update\tDrv inst started"));
  EXPECT_EQ(m_sink.logs, (std::vector<std::u16string>{u"C:\\Logs\\setup.log", u"C:\\Logs\\msi.log"}));
}

TEST_F(SetupProcessWrapperTest, AStopInterruptsTheDriversWaitAndLeavesReadyUnset) {
  WithDrivers();
  InstallationStarted started;
  started.keep = false;
  // The closing read keeps setup alive without signalling the start event, so the drivers job
  // stays in its wait until the stop.
  Script("read\nread\n" + Send(started) + "read\n");
  SetupProcessWrapper wrapper(7, &m_sink);
  oru::result_t rc = 0;
  uint32_t pid = 0;
  // StartInstallation blocks in the conversation with setup, so it runs on its own thread. The
  // test reads rc and pid after join.
  std::thread installation([&] { rc = wrapper.StartInstallation(u"-s", &pid, false); });
  // The stop must meet the drivers job while it waits; without this line it might come before the
  // job was queued.
  m_tracer.WaitFor("product update\tDrv inst wait start");
  wrapper.StopDownloading();
  installation.join();
  EXPECT_LT(rc, 0);
  // The process had been started before the stop, and its id is reported although the installation
  // failed.
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(m_tracer.Has("product update\tDrv inst wait interrupted"));
  EXPECT_FALSE(m_tracer.Has("product update\tDrv inst started"));
  EXPECT_EQ(m_drivers->Calls(), 0u);
  win32::HANDLE ready = nullptr;
  // The wrapper is still alive, so creating an event under its name gives a handle to the same
  // event.
  ASSERT_GE(detail::CreateNamedEvent(wrapper.DriversReadyEventName(), &ready), 0);
  // A wait of 0 ms just asks for the state: WAIT_TIMEOUT means not set. A set event would tell
  // setup that drivers are in place that were not installed.
  EXPECT_EQ(win32::WaitForSingleObjectEx(ready, 0, win32::kFalse), win32::WAIT_TIMEOUT);
  win32::CloseHandle(ready);
}

TEST_F(SetupProcessWrapperTest, AStopOrTheDestructorEndsEveryQueuedDriversWait) {
  WithDrivers();
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stop, then destroy" : "destroy");
    RenewProgram();
    InstallationStarted started;
    started.keep = false;
    // Setup goes away after asking twice: two drivers jobs wait for its start.
    Script("read\nread\n" + Send(started) + Send(started));
    // Held by pointer, so the destructor can run inside the asynchronous call and be timed.
    auto wrapper = std::make_unique<SetupProcessWrapper>(7, &m_sink);
    // Copied now, because the wrapper may already be destroyed when the name is needed.
    const std::u16string start_name = wrapper->DriversStartEventName();
    uint32_t pid = 0;
    // The script ends without InstallationFinished, so the channel closes and the installation
    // fails while both drivers jobs are still queued.
    EXPECT_LT(wrapper->StartInstallation(u"-s", &pid, false), 0);
    m_program->WaitDone();
    // The tracer keeps its lines across both rounds, so the count before the end serves as the
    // base.
    const size_t interrupted = m_tracer.Count("product update\tDrv inst wait interrupted");
    std::future<void> ended = std::async(std::launch::async, [&] {
      if (stop_first) wrapper->StopDownloading();
      wrapper.reset();
    });
    // Bounded, so that a waiter left asleep fails the test; the event set by
    // hand then lets the stuck end finish.
    const bool in_time = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!in_time) {
      win32::HANDLE start = nullptr;
      ASSERT_GE(detail::CreateNamedEvent(start_name, &start), 0);
      // Up to four signals, more than the two queued jobs need, so that both can wake and the
      // blocked destructor can return.
      for (int i = 0; i < 4; ++i) win32::SetEvent(start);
      ended.wait();
      win32::CloseHandle(start);
    }
    EXPECT_TRUE(in_time) << "a drivers job that nothing wakes held the end";
    // Two more lines, one for each queued job: waking a single waiter would not be enough.
    EXPECT_EQ(m_tracer.Count("product update\tDrv inst wait interrupted"), interrupted + 2);
  }
  EXPECT_EQ(m_drivers->Calls(), 0u);
}

TEST_F(SetupProcessWrapperTest, AfterAStopInstallationIsRefusedWhileTheInteractiveStartStillRuns) {
  win32::AddSession(4, win32::MakeLocalUserIdentity(u"alice", 1001));
  win32::AddSession(2, win32::MakeLocalUserIdentity(u"bob", 1002));
  m_sessions.sessions = {4, 2};
  SetupProcessWrapper wrapper(7, &m_sink);
  wrapper.StopDownloading();
  // A second stop and a cancel after it must change nothing: the cancel may not lift the stop.
  wrapper.StopDownloading();
  wrapper.CancelDownloading();
  // Preset to 5 to show that the refused call itself writes 0.
  uint32_t pid = 5;
  EXPECT_EQ(wrapper.StartInstallation(u"-s", &pid, false), static_cast<oru::result_t>(0x80000072));
  EXPECT_EQ(pid, 0u);
  // This message goes to the host's tracer, which is a different object from the module's
  // m_tracer.
  EXPECT_TRUE(m_host_tracer.Texts().size() > 0);
  bool stopped_traced = false;
  for (const std::string& text : m_host_tracer.Texts()) {
    stopped_traced |= text.find("product update\tStopped in StartSetupProcessImpl") != std::string::npos;
  }
  EXPECT_TRUE(stopped_traced);
  EXPECT_TRUE(win32::ProcessRecords().empty());

  // The stop covers downloads and installations; the interactive start still has to work.
  EXPECT_EQ(wrapper.StartInteractive(u"-x"), 0);
  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  // Sessions 4 and 2 were listed in this order, and the first one is taken, not the lowest.
  EXPECT_EQ(records[0].session, 4u);
  EXPECT_EQ(m_sink.interactive, std::vector<uint32_t>{records[0].pid});
  const std::u16string line = records[0].command_line;
  // The caller's -x comes first. /len-US is /l followed by the Localization value en-US, and the
  // registry path after /r ends with the ProductType value vant.
  const std::u16string tail = u"-x /u -newverwelcome -noinst /len-US /rSoftware\\MorvaneLab\\ProductUpdate_vant";
  ASSERT_GE(line.size(), tail.size());
  // Compares the end of the line, as the program's quoted path in front of it depends on the
  // temporary folder.
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(line.find(u"\"" + m_folder.Wide() + u"\\Setup\\" + oru::test::Widen(SetupFileName()) + u"\" "), 0u);
}

TEST_F(SetupProcessWrapperTest, TheInteractiveStartNeedsASessionAndTheMakersProgram) {
  win32::AddSession(4, win32::MakeLocalUserIdentity(u"alice", 1001));
  SetupProcessWrapper wrapper(7, &m_sink);
  // With no session listed there is nobody to show a setup to. That counts as success, yet no
  // process is started.
  EXPECT_EQ(wrapper.StartInteractive(u""), 0);
  EXPECT_TRUE(win32::ProcessRecords().empty());

  m_sessions.sessions = {4};
  // The extra bytes follow the signature, so the file is no longer the one the maker signed and
  // the start is refused with 0x80070241.
  std::ofstream(m_setup_file, std::ios::binary | std::ios::app) << "changed";
  EXPECT_EQ(wrapper.StartInteractive(u""), static_cast<oru::result_t>(0x80070241));
  EXPECT_TRUE(win32::ProcessRecords().empty());
  EXPECT_TRUE(m_sink.interactive.empty());
}

TEST_F(SetupProcessWrapperTest, ACancelMakesTheNextInstallationStartANewSetup) {
  InstallationFinished finished;
  finished.success = true;
  Script("read\nread\n" + Send(finished));
  SetupProcessWrapper wrapper(7, &m_sink);
  uint32_t first = 0;
  EXPECT_EQ(wrapper.StartInstallation(u"-s", &first, false), 0);
  m_program->WaitDone();
  // The same instance answers again until a cancel: its channel has ended.
  uint32_t again = 0;
  // The wrapper keeps its setup instance after a finished installation. The second call meets the
  // ended channel and fails, and the record count stays at 1.
  EXPECT_LT(wrapper.StartInstallation(u"-s", &again, false), 0);
  EXPECT_EQ(win32::ProcessRecords().size(), 1u);
  // Drops the kept instance, so the next installation starts a process of its own with another id.
  wrapper.CancelDownloading();
  uint32_t second = 0;
  EXPECT_EQ(wrapper.StartInstallation(u"-s", &second, false), 0);
  EXPECT_EQ(win32::ProcessRecords().size(), 2u);
  EXPECT_NE(first, second);
}

// --- the upgrade configuration ---

// The file without the line breaks and indentation between elements.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // Leading spaces are cut and the lines joined without breaks. For a line of spaces alone
  // find_first_not_of gives npos; std::min turns it into the line's length, so substr returns an
  // empty string and does not throw.
  for (std::string line; std::getline(in, line);) text += line.substr(std::min(line.find_first_not_of(' '), line.size()));
  return text;
}

// Adds the two services that writing upgrade.cfg needs: the XML storage factory and the
// agreements.
class UpgradeConfigTest : public SetupProcessWrapperTest {
 protected:
  UpgradeConfigTest() {
    m_host.Provide(IXmlStorageFactory::iid, m_xml.get());
    m_host.Provide(agreements::IAgreementsService::iid, &m_agreements);
  }
  // The configuration lies in the Setup folder, next to the setup program that is to read it.
  std::string Written() const { return ReadFile(m_folder.File("Setup/upgrade.cfg")); }

  oru::objptr_t<IXmlStorageFactory> m_xml = oru_host::CreateXmlStorageFactory();
  oru::test::AgreementsInfoDouble m_agreements;
};

TEST_F(UpgradeConfigTest, EveryListedAgreementIsWrittenWithItsAcceptance) {
  SetupProcessWrapper wrapper(7, &m_sink);
  // Without agreements the file is still written, with an empty AcceptedAgreements element.
  ASSERT_EQ(wrapper.WriteUpgradeConfig(), 0);
  const std::string empty = Written();
  EXPECT_EQ(empty.find("<?xml"), 0u) << empty;
  EXPECT_NE(empty.find("<UpgradeConfig><AcceptedAgreements/></UpgradeConfig>"), std::string::npos) << empty;

  // The second path holds the character U+00E9, which has to appear in the file as the two UTF-8
  // bytes c3 a9.
  m_agreements.rows = {{"Eula", "1.0", true, u"C:\\Docs\\eula.txt"}, {"Dnx", "2.1", false, u"C:\\Docs\\d\u00e9.txt"}};
  m_agreements.time = 132539328000000000ull;
  ASSERT_EQ(wrapper.WriteUpgradeConfig(), 0);
  const std::string text = Written();
  const size_t eula = text.find("<Agreement id=\"Eula\" version=\"1.0\" path=\"C:\\Docs\\eula.txt\" isaccepted=\"1\" "
                                "time=\"132539328000000000\"/>");
  // The searched text stops after isaccepted, so it leaves open what the time attribute of an
  // agreement that was not accepted looks like.
  const size_t dnx = text.find("<Agreement id=\"Dnx\" version=\"2.1\" path=\"C:\\Docs\\d\xc3\xa9.txt\" isaccepted=\"0\"");
  EXPECT_NE(eula, std::string::npos) << text;
  EXPECT_NE(dnx, std::string::npos) << text;
  // The entries keep the order in which the service listed them.
  EXPECT_LT(eula, dnx);
  EXPECT_EQ(text.find("<AcceptedAgreements/>"), std::string::npos) << "the second call replaced the file";
}

TEST_F(UpgradeConfigTest, AFailureIsReturnedAndLeavesTheFileAsItWas) {
  std::ofstream(m_folder.File("Setup/upgrade.cfg")) << "earlier";
  SetupProcessWrapper wrapper(7, &m_sink);
  // The service's own code has to come back unchanged, so a caller can tell what went wrong.
  m_agreements.answer = static_cast<oru::result_t>(0x80000040);
  EXPECT_EQ(wrapper.WriteUpgradeConfig(), static_cast<oru::result_t>(0x80000040));
  EXPECT_TRUE(m_tracer.Has("agreementsService->GetAgreementsInfo(agreements)"));
  m_agreements.answer = 0;
  m_host.Provide(IXmlStorageFactory::iid, nullptr);
  EXPECT_LT(wrapper.WriteUpgradeConfig(), 0);
  EXPECT_TRUE(m_tracer.Has("oru::GetInterface<oru::IXmlStorageFactory>(bv_oru::GetSL(), factory.Ref())"));
  // Checked after both failures: neither the failed agreements call nor the missing factory may
  // have touched the file.
  EXPECT_EQ(Written(), "earlier");

  m_host.Provide(IXmlStorageFactory::iid, m_xml.get());
  // A storage that refuses the new file's rename: the old one stays whole,
  // and nothing is left beside it.
  auto names = [&] {
    // Collects the names in the Setup folder, so that a temporary file left behind shows up as a
    // difference.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.File("Setup")))
      found.insert(entry.path().filename().string());
    return found;
  };
  const auto before = names();
  ASSERT_TRUE(before.count("upgrade.cfg"));
  {
    // The failure hits the step that puts the new file in place of the old one, when its content
    // has already been produced. ENOSPC is reported as Win32 error 112, disk full.
    win32::ScopedCallFailure full("CommitReplace", ENOSPC, 1);
    EXPECT_EQ(wrapper.WriteUpgradeConfig(), oru::windows::ResultFromWin32Error(112));
  }
  EXPECT_EQ(Written(), "earlier");
  EXPECT_EQ(names(), before);
  // A Temp folder that does not exist makes the write itself fail, a later step than the service
  // failures above.
  m_environment.SetVariable(u"Temp", m_folder.Wide("missing"));
  EXPECT_LT(wrapper.WriteUpgradeConfig(), 0);
  EXPECT_TRUE(m_tracer.Has("ReplaceFileContentsW(upgradeCfgPath, result)"));
}

// --- the download conversation ---

ItemDownloaded Answer(uint32_t result) {
  ItemDownloaded message;
  message.result = result;
  return message;
}

// Adds a proxy detector, which is offered to the host by the tests that need it, and a search in
// the host tracer, where the messages about a stopped wrapper arrive.
class DownloadConversationTest : public UpgradeConfigTest {
 protected:
  bool HostTraced(const std::string& part) const {
    for (const std::string& text : m_host_tracer.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  hbx::test::ProxyDetectorDouble m_proxies;
};

TEST_F(DownloadConversationTest, ProxyRequestsAreAnsweredThreeTimesThenTheDownloadEndsWithOne) {
  for (const bool detector : {true, false}) {
    SCOPED_TRACE(::testing::Message() << "detector " << detector);
    m_proxies.found = {u"proxy.local"};
    m_proxies.user = u"alice";
    m_proxies.password = u"s3cret";
    m_host.Provide(network::IProxyDetector::iid, detector ? &m_proxies : nullptr);
    // After answer 6 the wrapper sends SetProxyParams and a repeated DownloadDistrItem; without a
    // detector it sends just the repeated item. The script has to read accordingly.
    const std::string reads = detector ? "read\nread\n" : "read\n";
    Script("read\nread\n" + Send(Answer(6)) + reads + Send(Answer(6)) + reads + Send(Answer(6)) + reads +
           Send(Answer(6)));
    {
      SetupProcessWrapper wrapper(7, &m_sink);
      // Preset to a value the call is not expected to give, so a result that was not written would
      // be noticed.
      int32_t result = 5;
      EXPECT_EQ(wrapper.DownloadVerInfo(u"https://unused", true, &result, true), 0);
      // Three answers of 6 are followed by a new try. The fourth one ends the download with result
      // 1, while the call itself returns 0.
      EXPECT_EQ(result, 1);
      m_program->WaitDone();
      const auto received = m_program->Received();
      // With a detector 2 + 3 × 2 = 8 frames, without one 2 + 3 × 1 = 5.
      ASSERT_EQ(received.size(), detector ? 8u : 5u);
      const SetOtherParams other = Decode<SetOtherParams>(received[0]);
      EXPECT_EQ(other.localization, u"en-US");
      EXPECT_TRUE(other.flag);
      EXPECT_TRUE(other.isBeta);
      EXPECT_EQ(Decode<DownloadDistrItem>(received[1]).item, 1u);
      // The index moves inside the body, by two frames a round with a detector and by one without.
      for (size_t i = 2; i < received.size();) {
        if (detector) {
          const SetProxyParams proxy = Decode<SetProxyParams>(received[i++]);
          EXPECT_EQ(proxy.userName, u"alice");
          EXPECT_EQ(proxy.password, u"s3cret");
        }
        EXPECT_EQ(MessageReader(received[i]).PeekId(), DownloadDistrItem::kId);
        EXPECT_EQ(Decode<DownloadDistrItem>(received[i++]).item, 1u);
      }
    }
    if (detector) {
      // Asked once for each retry and not for the fourth answer.
      ASSERT_EQ(m_proxies.asked.size(), 3u);
      EXPECT_EQ(m_proxies.asked[0].host, kMakerMainWebDomain);
      EXPECT_EQ(m_proxies.asked[0].flag, 1u);
      EXPECT_EQ(m_proxies.asked[0].timeout, 30000u);
      EXPECT_TRUE(m_tracer.Has("product update\tResolving proxy..."));
    }
    // The password goes to setup in a message but must not appear in a traced line.
    for (const std::string& text : m_tracer.Texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    RenewProgram();
  }
}

TEST_F(DownloadConversationTest, SetupsAnswersMapToDownloadResultsAndAnnouncedFilesAreCollected) {
  struct Case {
    uint32_t answer;
    int32_t result;
  };
  // Pairs of setup's answer and the reported result: 0, 1, 4 and 5 have results of their own, and
  // the remaining ones tried here give -1. Answer 6 is missing because it starts the proxy
  // exchange.
  const Case cases[] = {{0, 0}, {1, 1}, {4, 2}, {5, 3}, {2, -1}, {3, -1}, {7, -1}};
  VersionInfo info;
  info.agreement = "four";
  info.cloudNetworkStatement = "xy";
  info.distrSize = 1234;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "answer " << c.answer);
    EXPECT_EQ(DownloadResultOf(c.answer), c.result);
    // The hex step is a frame of length 4 that holds nothing but the id 3, a message without
    // fields.
    std::string script = "read\nread\n" + Send(info) + "send" + Hex({4, 0, 0, 0, 3, 0, 0, 0}) + "\n";
    for (uint32_t kind : {0u, 1u, 7u}) {
      AgreementFile file;
      file.localization = u"en";
      // The letter is derived from the kind: 0 gives a.txt, 1 gives b.txt and 7 gives h.txt, so
      // the lists below show where each kind went.
      file.path = u"C:\\Docs\\" + std::u16string(1, static_cast<char16_t>(u'a' + kind)) + u".txt";
      file.kind = kind;
      script += Send(file);
    }
    Script(script + Send(Answer(c.answer)));
    SetupProcessWrapper wrapper(7, &m_sink);
    SetupDownloadInfo before;
    // Before the download the lists are empty and the size is 0, so what is found afterwards came
    // from this conversation.
    wrapper.GetVersionInfo(&before);
    EXPECT_TRUE(before.files1.empty());
    EXPECT_TRUE(before.files2.empty());
    EXPECT_EQ(before.setupSize, 0u);
    EXPECT_TRUE(before.flag1);
    EXPECT_FALSE(before.flag2);
    int32_t result = 9;
    EXPECT_EQ(wrapper.DownloadRemainingDistributive(&result, false), 0);
    EXPECT_EQ(result, c.result);
    m_program->WaitDone();
    ASSERT_EQ(m_program->Received().size(), 2u);
    // The remaining distributive is asked for as item 3, whereas the version information is item
    // 1.
    EXPECT_EQ(Decode<DownloadDistrItem>(m_program->Received()[1]).item, 3u);
    SetupDownloadInfo after;
    wrapper.GetVersionInfo(&after);
    // Kind 0 goes to files1; the kinds 1 and 7 both go to files2, in the order of their arrival.
    ASSERT_EQ(after.files1.size(), 1u);
    EXPECT_EQ(Text(after.files1[0]), u"C:\\Docs\\a.txt");
    ASSERT_EQ(after.files2.size(), 2u);
    EXPECT_EQ(Text(after.files2[0]), u"C:\\Docs\\b.txt");
    EXPECT_EQ(Text(after.files2[1]), u"C:\\Docs\\h.txt");
    EXPECT_EQ(Text(after.setupPath), m_folder.Wide() + u"\\Setup\\" + oru::test::Widen(SetupFileName()));
    // The lengths are those of the two texts: four has 4 characters and xy has 2.
    EXPECT_TRUE(m_tracer.Has("product update\tGot VersionInfo, eula len: 4, dnx len: 2, distr size: 1234"));
    // Asking for an item writes the upgrade configuration first, so the file must be there.
    EXPECT_TRUE(std::filesystem::exists(m_folder.File("Setup/upgrade.cfg")));
    RenewProgram();
  }
}

TEST_F(DownloadConversationTest, AFailedUpgradeConfigurationFailsTheItemBeforeSetupIsAsked) {
  Script("read\n");
  SetupProcessWrapper wrapper(7, &m_sink);
  // The configuration is written before setup is asked for the item. Its failure therefore ends
  // the call with the same code, sets the result to -1 and leaves setup without a message.
  m_agreements.answer = static_cast<oru::result_t>(0x80000040);
  int32_t result = 0;
  EXPECT_EQ(wrapper.DownloadVerInfo(u"https://unused", true, &result, false), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(m_program->Received().empty());
}

TEST_F(DownloadConversationTest, AStoppedWrapperRefusesBothWaysAndACancelStartsANewSetup) {
  Script("read\nread\n" + Send(Answer(0)));
  {
    SetupProcessWrapper wrapper(7, &m_sink);
    int32_t result = 0;
    EXPECT_EQ(wrapper.DownloadRemainingDistributive(&result, false), 0);
    m_program->WaitDone();
    wrapper.CancelDownloading();
    // After the cancel the wrapper no longer holds the first setup, so program and table can be
    // replaced under the same wrapper.
    RenewProgram();
    Script("read\nread\n" + Send(Answer(0)));
    EXPECT_EQ(wrapper.DownloadRemainingDistributive(&result, false), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(win32::ProcessRecords().size(), 1u) << "a fresh table holds the second instance only";
    EXPECT_TRUE(m_program->Started());

    wrapper.StopDownloading();
    // Set back to 0 to show that the refusal writes -1.
    result = 0;
    // With true the program already on disk is used, so the refusal comes from starting setup.
    // With false, further down, it comes earlier, from making the downloader.
    const oru::result_t present = wrapper.DownloadVerInfo(u"https://unused", true, &result, false);
    EXPECT_LT(present, 0);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(HostTraced("product update\tStopped in StartSetupProcessImpl"));
    EXPECT_LT(wrapper.DownloadVerInfo(u"https://unused", false, &result, false), 0);
    EXPECT_TRUE(HostTraced("Stopped in CreateDownloader"));
  }
}

// --- the download task ---

// Records each sink call with its thread; download finished may be held
// until the test lets it return.
class TaskSink final : public ISetupEventsSink {
 public:
  // The value is 64 bits wide, so it can hold a process id, an unsigned result code such as
  // 0x80000051 or a plain -1 without changing it.
  struct Call {
    std::string name;
    int64_t value;
    std::thread::id thread;
  };
  void OnSetupDownloaded() override { Add("setup downloaded", 0); }
  // The information is stored before the call is recorded, so a test woken by WaitFor finds it in
  // place. The lock is released in between because Add takes the same mutex, which is not
  // recursive.
  oru::result_t OnDownloadFinished(oru::result_t status, const SetupDownloadInfo& info) override {
    {
      std::lock_guard lock(m_mutex);
      m_info = info;
    }
    Add("download finished", status);
    std::unique_lock lock(m_mutex);
    // The call is already visible to the test while its return is held back; the worker thread
    // stays here until Release.
    m_changed.wait(lock, [&] { return !m_hold; });
    return 0;
  }
  // Cast to unsigned so that the code is compared as the positive number 0x80000051. The status of
  // a finished download stays signed, and -1 remains -1.
  void OnInstallationStartFailed(oru::result_t result) override { Add("start failed", static_cast<uint32_t>(result)); }
  void OnInstallationStarted(uint32_t pid) override { Add("started", pid); }
  void OnInstallationLogs(const oru::vector_t<oru::string16_t>&) override { Add("logs", 0); }
  void OnInteractiveSetupStarted(uint32_t pid) override { Add("interactive", pid); }

  // To be called before the download can finish, otherwise the callback may already have returned.
  void Hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_hold = false;
    }
    m_changed.notify_all();
  }
  // Counts the calls since the sink was made and waits without a time limit.
  void WaitFor(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return calls.size() >= count; });
  }
  // Returns a copy, since the worker may add further calls while the test looks at the list.
  std::vector<Call> Calls() {
    std::lock_guard lock(m_mutex);
    return calls;
  }
  // The record of the last download finished.
  SetupDownloadInfo Info() {
    std::lock_guard lock(m_mutex);
    return m_info;
  }

 private:
  // Records the thread as well, so a test can check that the jobs of a task run on one worker. The
  // lock is released before the notification, so a woken waiter can take it at once.
  void Add(const char* name, int64_t value) {
    {
      std::lock_guard lock(m_mutex);
      calls.push_back({name, value, std::this_thread::get_id()});
    }
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_hold = false;
  std::vector<Call> calls;
  SetupDownloadInfo m_info;
};

// Gives the task its own sink, as m_sink of the base ignores the calls these tests look at.
class ProductUpdateTaskTest : public DownloadConversationTest {
 protected:
  TaskSink m_task_sink;
};

TEST_F(ProductUpdateTaskTest, ADownloadThenAnInstallationRunInOrderOnOneThread) {
  // One setup process holds both conversations, for the version information and for the rest. Each
  // begins with two frames, so the program receives four in total.
  Script("read\nread\n" + Send(Answer(0)) + "read\nread\n" + Send(Answer(0)));
  m_task_sink.Hold();
  {
    ProductUpdateTask task(7, &m_task_sink);
    task.StartDownload(oru::string16_t(u"https://unused"), true, false);
    // Queued while the download is still to report; it must not begin before that report has
    // returned.
    task.StartInstallation(false, oru::string16_t(u""), false, false);
    m_task_sink.WaitFor(1);
    // The installation waits for the download's report to return.
    EXPECT_EQ(win32::ProcessRecords().size(), 1u);
    m_program->WaitDone();
    const auto received = m_program->Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(Decode<DownloadDistrItem>(received[1]).item, 1u);
    EXPECT_EQ(Decode<DownloadDistrItem>(received[3]).item, 3u);
    InstallationFinished finished;
    finished.success = true;
    // Swapped while the sink holds the worker. The installation then starts the new program, and
    // the single record checked at the end is its own.
    RenewProgram();
    Script("read\nread\n" + Send(finished));
    m_task_sink.Release();
    m_task_sink.WaitFor(2);
    // WaitFor(2) comes before the stop, because a stop ahead of the installation would make its
    // start fail.
    task.Stop();
  }
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "download finished");
  EXPECT_EQ(calls[0].value, 0) << "with the skip flag no setup downloaded is reported";
  EXPECT_EQ(calls[1].name, "started");
  EXPECT_NE(calls[1].value, 0);
  // Both jobs ran on the same worker and not on the test's thread, which is what keeps them in
  // order.
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::u16string line = records[0].command_line;
  const std::u16string expected =
      u"-s -force /rSoftware\\MorvaneLab\\ZTR21.3\\ProductUpdate /rSoftware\\MorvaneLab\\ProductUpdate_vant" +
      MakeSetupCommandLine(false, u"", false);
  EXPECT_NE(line.find(expected), std::u16string::npos) << std::string(line.begin(), line.end());
}

TEST_F(ProductUpdateTaskTest, AFailedVersionInformationIsReportedWithoutASetupDownloaded) {
  {
    ProductUpdateTask task(7, &m_task_sink);
    // Nothing serves the address: the setup program cannot be fetched.
    task.StartDownload(oru::string16_t(u""), false, false);
    // The call list must hold exactly one entry, so a report that a setup was downloaded would be
    // noticed as an extra call.
    m_task_sink.WaitFor(1);
  }
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "download finished");
  EXPECT_EQ(calls[0].value, -1);
  EXPECT_TRUE(win32::ProcessRecords().empty());
}

TEST_F(ProductUpdateTaskTest, NoSetupStartedIsAlwaysAFailedStart) {
  {
    ProductUpdateTask task(7, &m_task_sink);
    {
      win32::ScopedCallFailure no_key("RegCreateKeyExW", 5);
      task.StartInstallation(false, oru::string16_t(u""), false, false);
      // Waits inside the scope of the injected failure, as the job runs on another thread and must
      // meet it there. Error 5, access denied, arrives as 0x80070005.
      m_task_sink.WaitFor(1);
    }
    EXPECT_TRUE(m_tracer.Has("detail::CreateProtectedKey()"));
    // Stopping twice is allowed, and both calls are traced.
    task.Stop();
    task.Stop();
    // After a stop a download reports nothing, while an installation still reports a failed start
    // with 0x80000051. That makes two calls in total with the one before the stop.
    task.StartDownload(oru::string16_t(u"https://unused"), true, false);
    task.StartInstallation(false, oru::string16_t(u""), false, false);
    m_task_sink.WaitFor(2);
    task.StartInteractive(false);
    task.CancelDownloading();
  }
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "start failed");
  EXPECT_EQ(calls[0].value, 0x80070005);
  EXPECT_EQ(calls[1].name, "start failed");
  EXPECT_EQ(calls[1].value, 0x80000051);
  EXPECT_TRUE(win32::ProcessRecords().empty());
  EXPECT_EQ(m_tracer.Count("product update\tProductUpdateTask::Stop"), 2u);
  // A cancel after the stop returns without its trace line.
  EXPECT_FALSE(m_tracer.Has("product update\tProductUpdateTask::CancelDownloading"));
}

TEST_F(ProductUpdateTaskTest, AJobItsQueueRefusesIsReportedAsItsFailure) {
  // No worker could be had: the logic, waiting for the job's end, hears of
  // the failure at once.
  oru::test::FakeThreadPoolFactory refusing;
  refusing.SetResult(oru::eOutOfMemory);
  m_host.Provide(oru::IThreadPoolFactory::iid, &refusing);
  {
    ProductUpdateTask task(7, &m_task_sink);
    // A download that cannot be queued ends with -1 and an installation with 0x8000006C. The
    // interactive start has no failure event, so it leaves just a trace, the third one counted
    // below.
    task.StartDownload(oru::string16_t(u"https://unused"), false, false);
    task.StartInstallation(false, oru::string16_t(u""), false, false);
    task.StartInteractive(false);
  }
  // The refusing factory is a local object, so the host gets the fixture's factory back before it
  // goes out of scope.
  m_host.Provide(oru::IThreadPoolFactory::iid, m_pools.get());
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "download finished");
  EXPECT_EQ(calls[0].value, -1);
  EXPECT_EQ(calls[1].name, "start failed");
  EXPECT_EQ(calls[1].value, 0x8000006C);
  EXPECT_EQ(m_tracer.Count("m_executor->Post(job)"), 3u);
  EXPECT_TRUE(win32::ProcessRecords().empty());
}

TEST_F(ProductUpdateTaskTest, TheProductsMakerMakesATaskThatReportsToTheCallersSink) {
  // The listing of the product's logics wires it.
  bl_lib::WireProductionMakers();
  const DownloadTaskMaker maker = GetDownloadTaskMaker();
  // Compares the function itself, so another maker under the same listing would fail here.
  ASSERT_EQ(maker, &MakeProductUpdateTask);
  const std::shared_ptr<IProductUpdateTask> task = maker(&m_host, &m_task_sink);
  ASSERT_NE(task, nullptr);
  EXPECT_NE(dynamic_cast<ProductUpdateTask*>(task.get()), nullptr);
  // Stopped first, so the installation fails at once with a known code and no program is needed.
  // The call still has to reach the sink handed to the maker.
  task->Stop();
  task->StartInstallation(false, oru::string16_t(u""), false, false);
  m_task_sink.WaitFor(1);
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "start failed");
  EXPECT_EQ(calls[0].value, 0x80000051);
}

// --- the installer pipe ---

class InstallerPipeTest : public SetupProcessWrapperTest {
 protected:
  // The installer pipe is tested with protection offered, since groups are committed to that
  // service.
  InstallerPipeTest() { WithProtection(); }

  // The wrapper owns the connection and hands out a weak pointer. The local shared pointer lives
  // just long enough to read the name, so the wrapper must stay alive while clients use the pipe.
  std::u16string Open(SetupProcessWrapper& wrapper) {
    const std::shared_ptr<MsiConnection> connection =
        wrapper.StartMSIPipeConnection(oru::test::Widen(kToken)).lock();
    EXPECT_TRUE(connection);
    return connection ? connection->PipeName() : u"";
  }

  // A client the server admitted: it answered the token.
  static void Admit(oru::test::FakeInstallerClient& client) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(Token(oru::test::Widen(kToken)).Serialize()));
  }

  // When nothing can be read, the test is marked as failed and gets a default group, so the
  // comparisons after it do not decode an empty body.
  static ProtectedResourceGroup ReadReply(oru::test::FakeInstallerClient& client) {
    std::vector<uint8_t> body;
    EXPECT_TRUE(client.Read(&body));
    return body.empty() ? ProtectedResourceGroup{} : Decode<ProtectedResourceGroup>(body);
  }
};

TEST_F(InstallerPipeTest, RefusedClientsAreDroppedAndTheNextIsServed) {
  SetupProcessWrapper wrapper(7, &m_sink);
  const std::u16string name = Open(wrapper);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;  // raw bytes
    const char* traced;
  };
  // SendRaw sends the bytes as they are, so the length has to be put in front here.
  auto framed = [](const SetupMessage& m) {
    std::vector<uint8_t> body = m.Serialize();
    const auto size = static_cast<uint32_t>(body.size());
    // Sized once and copied into, not inserted at the end of the four length
    // bytes: GCC 12 at -O3 warns falsely (-Warray-bounds, "offset 4 is out of
    // the bounds [0, 4]") on the insert's reallocation.
    std::vector<uint8_t> frame(4 + body.size());
    // The length goes out with its low byte first: a size of 258, or 0x0102, becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(size >> (8 * i));
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
  };
  // The last frame consists of the length alone: 01 00 01 00 is 0x00010001, or 65537, one more
  // than 64 KiB.
  const Case cases[] = {
      {"another message first", framed(File(u"C:\\x")), "product update\tWrong msg"},
      {"a wrong token", framed(Token(u"abc")), "product update\tFirst msg len: 3"},
      // Announces more than 64 KiB before anything is proven: nothing more is read.
      {"an oversized first frame", {0x01, 0x00, 0x01, 0x00}, "product update\tClient probably disconnected"},
  };
  size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    oru::test::FakeInstallerClient client(name);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendRaw(c.frame));
    std::vector<uint8_t> body;
    // The read fails because the server has closed the connection; a client that was refused gets
    // no answer.
    EXPECT_FALSE(client.Read(&body));
    m_tracer.WaitFor(c.traced);
    // The lines come from the pipe's thread, so they are waited for. One more connected client is
    // expected in each round.
    m_tracer.WaitFor("product update\tConnected client image: ", round);
  }
  // Two for three refused clients: the oversized frame already fails while being read and is
  // traced as a disconnected client. The line about the length of the first message comes from the
  // wrong token alone.
  EXPECT_EQ(m_tracer.Count("product update\tDrop client"), 2u);
  EXPECT_EQ(m_tracer.Count("product update\tFirst msg len: "), 1u);

  // The fourth client uses the same pipe name and has to be served in spite of the three before
  // it.
  oru::test::FakeInstallerClient client(name);
  Admit(client);
  ASSERT_TRUE(client.Send(Group(7, GroupAction::Start).Serialize()));
  ProtectFolder folder;
  folder.path = u"C:\\Product";
  folder.children = false;
  folder.parent = true;
  ASSERT_TRUE(client.Send(folder.Serialize()));
  ASSERT_TRUE(client.Send(File(u"C:\\Product\\a.dll").Serialize()));
  ASSERT_TRUE(client.Send(Group(7, GroupAction::End).Serialize()));
  // The acknowledgement is sent after the commit, so once it has been read the list of commits can
  // be checked without waiting.
  const ProtectedResourceGroup reply = ReadReply(client);
  EXPECT_EQ(reply.groupId, 7u);
  EXPECT_EQ(reply.action, static_cast<uint32_t>(GroupAction::Acknowledge));
  const auto commits = m_protection->Commits();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].groupId, 7u);
  ASSERT_EQ(commits[0].items.protectedFolders.size(), 1u);
  EXPECT_TRUE(commits[0].items.protectedFolders[0].parent);
  EXPECT_FALSE(commits[0].items.protectedFolders[0].children);
  ASSERT_EQ(commits[0].items.protectedFiles.size(), 1u);
  EXPECT_TRUE(m_tracer.Has("product update\tFolder: C:\\Product, children: 0, parent: 1"));
}

TEST_F(InstallerPipeTest, GroupsAreCommittedOnEndClearedOnClearAndItemsOutsideAGroupIgnored) {
  // Clearing fails on purpose. The client still gets its acknowledgement, and the code appears in
  // the trace.
  m_protection->SetClearResult(static_cast<oru::result_t>(0x80000040));
  SetupProcessWrapper wrapper(7, &m_sink);
  oru::test::FakeInstallerClient client(Open(wrapper));
  Admit(client);
  ASSERT_TRUE(client.Send(File(u"C:\\before").Serialize()));
  // The end of a group never started: no commit, no reply.
  ASSERT_TRUE(client.Send(Group(9, GroupAction::End).Serialize()));
  ASSERT_TRUE(client.Send(Group(5, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(File(u"C:\\cleared").Serialize()));
  ASSERT_TRUE(client.Send(Group(5, GroupAction::Clear).Serialize()));
  // The next reply belongs to group 5, which also shows that the end of the unknown group 9 was
  // not answered.
  ProtectedResourceGroup reply = ReadReply(client);
  EXPECT_EQ(reply.groupId, 5u);
  EXPECT_EQ(reply.action, static_cast<uint32_t>(GroupAction::Acknowledge));
  EXPECT_EQ(m_protection->Clears(), std::vector<uint32_t>{5});
  EXPECT_TRUE(m_tracer.Has("product update\tGroup cleared with res: 0x80000040"));

  ASSERT_TRUE(client.Send(Group(7, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(File(u"C:\\one").Serialize()));
  // Group 8 becomes the current one while 7 is still open, so the item after it belongs to 8 and 7
  // keeps what it has.
  ASSERT_TRUE(client.Send(Group(8, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(File(u"C:\\eight").Serialize()));
  // Starting a known group again makes it current with what it holds.
  ASSERT_TRUE(client.Send(Group(7, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(File(u"C:\\two").Serialize()));
  ASSERT_TRUE(client.Send(Group(7, GroupAction::End).Serialize()));
  reply = ReadReply(client);
  EXPECT_EQ(reply.groupId, 7u);
  // Items after the current group ended belong nowhere.
  ASSERT_TRUE(client.Send(File(u"C:\\after").Serialize()));
  // Group 8 is not the current one here, yet it is still known and is committed with its single
  // item.
  ASSERT_TRUE(client.Send(Group(8, GroupAction::End).Serialize()));
  reply = ReadReply(client);
  EXPECT_EQ(reply.groupId, 8u);

  const auto commits = m_protection->Commits();
  // Two commits in all: group 9 was never started and group 5 was cleared, so neither of them
  // appears.
  ASSERT_EQ(commits.size(), 2u);
  auto paths = [](const ProtectionItems& items) {
    std::vector<std::u16string> out;
    for (const ProtectionFileItem& file : items.protectedFiles) out.push_back(Text(file.path));
    return out;
  };
  EXPECT_EQ(commits[0].groupId, 7u);
  // Holds the items from before and after the change to group 8, but not the one sent after the
  // group had ended.
  EXPECT_EQ(paths(commits[0].items), (std::vector<std::u16string>{u"C:\\one", u"C:\\two"}));
  EXPECT_EQ(commits[1].groupId, 8u);
  EXPECT_EQ(paths(commits[1].items), std::vector<std::u16string>{u"C:\\eight"});
  // An item outside a group is passed over before its path is traced.
  EXPECT_FALSE(m_tracer.Has("C:\\before"));
}

TEST_F(InstallerPipeTest, ALaterInstallationAnnouncesThePipeAgainWithItsOwnToken) {
  SetupProcessWrapper wrapper(7, &m_sink);
  const std::u16string name = Open(wrapper);
  const std::u16string second = u"0F1E2D3C-0000-4000-8000-0000000000CD";
  // The pipe stays open under its name and just the expected token changes.
  const std::shared_ptr<MsiConnection> again = wrapper.StartMSIPipeConnection(second).lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->PipeName(), name);
  {
    oru::test::FakeInstallerClient stale(name);
    Admit(stale);
    std::vector<uint8_t> body;
    // The client with the first token is dropped now, although that token was right before the
    // second announcement.
    EXPECT_FALSE(stale.Read(&body));
  }
  // Waits until the stale client is gone, so the next one meets a pipe that is free again.
  m_tracer.WaitFor("product update\tDrop client");
  oru::test::FakeInstallerClient client(name);
  ASSERT_TRUE(client.Send(Token(second).Serialize()));
  ASSERT_TRUE(client.Send(Group(2, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(Group(2, GroupAction::End).Serialize()));
  EXPECT_EQ(ReadReply(client).groupId, 2u);
}

TEST_F(InstallerPipeTest, AFailedCommitDropsTheClient) {
  // The double still records a commit that it answers with a failure, which is why one commit is
  // found below.
  m_protection->SetCommitResult(static_cast<oru::result_t>(0x80000040));
  SetupProcessWrapper wrapper(7, &m_sink);
  const std::u16string name = Open(wrapper);
  {
    oru::test::FakeInstallerClient client(name);
    Admit(client);
    ASSERT_TRUE(client.Send(Group(3, GroupAction::Start).Serialize()));
    ASSERT_TRUE(client.Send(Group(3, GroupAction::End).Serialize()));
    std::vector<uint8_t> body;
    // No acknowledgement follows a failed commit; the connection is closed, so the installer
    // cannot take the group for protected.
    EXPECT_FALSE(client.Read(&body));
  }
  EXPECT_EQ(m_protection->Commits().size(), 1u);
  m_tracer.WaitFor("product update\tClient probably disconnected");
  bool traced = false;
  // The failed commit is reported to the host's tracer, the dropped connection to the module's.
  for (const std::string& text : m_host_tracer.Texts()) {
    traced |= text.find("product update\tFailed to commit group: 3") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST(InstallerPipeConverters, WireValuesMapAndOthersFail) {
  struct Case {
    oru::result_t (*convert)(uint32_t, uint32_t&);
    uint32_t wire;
    oru::result_t rc;
    uint32_t item;
  };
  constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
  // Values on the wire count from 1 and the items from 0, so 3 becomes 2 and 18 becomes 17. Zero
  // and the first value past the end are refused with 0x8000004C.
  const Case cases[] = {
      {RegistryRootConverter::TryConvertRight, 1, 0, 0},     {RegistryRootConverter::TryConvertRight, 3, 0, 2},
      {RegistryRootConverter::TryConvertRight, 0, kNotFound, 0}, {RegistryRootConverter::TryConvertRight, 4, kNotFound, 0},
      {SDTypeConverter::TryConvertRight, 4, 0, 3},           {SDTypeConverter::TryConvertRight, 5, kNotFound, 0},
      {SDTypeConverter::TryConvertRight, 0, kNotFound, 0},       {InvisibilityTypeConverter::TryConvertRight, 2, 0, 1},
      {InvisibilityTypeConverter::TryConvertRight, 5, kNotFound, 0}, {ComponentTypeConverter::TryConvertRight, 1, 0, 0},
      {ComponentTypeConverter::TryConvertRight, 18, 0, 17},  {ComponentTypeConverter::TryConvertRight, 19, kNotFound, 0},
      {ComponentTypeConverter::TryConvertRight, 0, kNotFound, 0},
  };
  for (const Case& c : cases) {
    // Preset to 99, which has to survive a failed conversion, because the converters write the
    // item on success alone.
    uint32_t item = 99;
    EXPECT_EQ(c.convert(c.wire, item), c.rc) << c.wire;
    EXPECT_EQ(item, c.rc == 0 ? c.item : 99u) << c.wire;
  }
}

TEST(InstallerPipeConverters, PausesDoubleUpToFiveSeconds) {
  std::vector<uint32_t> pauses;
  // Each pause is fed back in to get the next. The start value 0 gives 100, and 3200 would double
  // to 6400 but is cut to 5000.
  for (uint32_t pause = 0, i = 0; i < 8; ++i) pauses.push_back(pause = NextInstallerPipePause(pause));
  EXPECT_EQ(pauses, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 3200, 5000, 5000}));
}

TEST_F(SetupProcessWrapperTest, ProtectionMessagesWithValuesWithoutMeaningAreTracedAndDropped) {
  SetupProcessWrapper wrapper(7, &m_sink);
  // These helpers build messages that are right except for the number under test, so a dropped
  // message can be traced to that number.
  auto key = [](uint32_t hive) {
    ProtectKey m;
    m.key = u"Software\\X";
    m.hive = hive;
    return m;
  };
  auto excluded_value = [](uint32_t hive) {
    ExcludeKeyValue m;
    m.hive = hive;
    m.key = u"Software\\X";
    m.valueMask = u"*";
    return m;
  };
  auto exec = [](uint32_t protection, uint32_t invisibility) {
    ProtectExecutable m;
    m.path = u"C:\\a.exe";
    m.protectionType = protection;
    m.invisibilityType = invisibility;
    return m;
  };
  auto comp = [](uint32_t id) {
    ProtectComponent m;
    m.compId = id;
    return m;
  };
  // For each message body, how many items must be kept from it and which text must be traced.
  struct Case {
    std::vector<uint8_t> body;
    size_t kept;
    const char* traced;
  };
  const Case cases[] = {
      {key(1).Serialize(), 1, "product update\tKey: HKLM\\Software\\X, recursive: 1"},
      {key(0).Serialize(), 0, "product update\tInvalid hive value"},
      {key(4).Serialize(), 0, "RegistryRootConverter::TryConvertRight(key.hive, item.root)"},
      {excluded_value(2).Serialize(), 1, "product update\tKey value: AnyUser\\Software\\X, value mask: *"},
      {excluded_value(0).Serialize(), 0, "RegistryRootConverter::TryConvertRight(value.hive, item.root)"},
      {exec(2, 3).Serialize(), 1, "protection type: Full, invisibility type: SystemOnly"},
      {exec(0, 1).Serialize(), 0, "SDTypeConverter::TryConvertRight(exec.protectionType, item.protectionType)"},
      {exec(1, 5).Serialize(), 0, "product update\tInvalid protection type value"},
      {comp(19).Serialize(), 0, "product update\tInvalid comp id value"},
      {comp(0).Serialize(), 0, "ComponentTypeConverter::TryConvertRight(comp.compId, item.compId)"},
      {comp(3).Serialize(), 1, "product update\tComponent: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traced);
    ProtectionItems items;
    // The return value tells that the message was of a protection kind. It is true as well for one
    // that is dropped because of a bad number.
    EXPECT_TRUE(wrapper.HandleProtectionMessage(MessageReader(c.body), &items));
    // Sums the lists that these cases can fill; each case starts with empty items, so the sum is 0
    // or 1.
    const size_t kept = items.protectedKeys.size() + items.excludedKeyValues.size() +
                        items.protectedExecutables.size() + items.protectedComponents.size();
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(m_tracer.Has(c.traced));
  }
  ProtectionItems items;
  InstallationStarted other;
  // A message of another kind gives false, which lets the caller handle it, though its name has
  // been traced by then.
  EXPECT_FALSE(wrapper.HandleProtectionMessage(MessageReader(other.Serialize()), &items));
  EXPECT_TRUE(m_tracer.Has("product update\tHandle protection msg: InstallationStarted"));
  ProtectionItems converted;
  // The highest wire value for both fields: 4 is converted to 3.
  wrapper.HandleProtectionMessage(MessageReader(exec(4, 4).Serialize()), &converted);
  ASSERT_EQ(converted.protectedExecutables.size(), 1u);
  EXPECT_EQ(converted.protectedExecutables[0].protectionType, 3u);
  EXPECT_EQ(converted.protectedExecutables[0].invisibilityType, 3u);
}

TEST_F(SetupProcessWrapperTest, EachProtectionMessageLandsInTheListOfItsKindWithItsFields) {
  SetupProcessWrapper wrapper(7, &m_sink);
  ProtectKey key;
  key.key = u"Software\\P";
  key.hive = 2;
  // The flag is set against its default here, while excluded_key keeps its own, so the check below
  // finds false for one and true for the other.
  key.recursive = false;
  ExcludeKey excluded_key;
  excluded_key.key = u"Software\\E";
  excluded_key.hive = 3;
  ProtectKeyValue value;
  value.hive = 1;
  value.key = u"Software\\PV";
  value.valueMask = u"a*";
  value.valueDataMask = u"b*";
  ExcludeKeyValue excluded_value;
  excluded_value.hive = 2;
  excluded_value.key = u"Software\\EV";
  excluded_value.valueMask = u"c*";
  excluded_value.valueDataMask = u"d*";
  ProtectFolder folder;
  folder.path = u"C:\\Product";
  folder.children = false;
  // One object takes all seven messages. A size of 1 in each list then shows that nothing landed
  // in a neighbouring list.
  ProtectionItems items;
  for (const SetupMessage* message : std::initializer_list<const SetupMessage*>{
           &key, &excluded_key, &value, &excluded_value, &folder}) {
    EXPECT_TRUE(wrapper.HandleProtectionMessage(MessageReader(message->Serialize()), &items));
  }
  ExcludeFile excluded_file;
  excluded_file.path = u"C:\\e.log";
  EXPECT_TRUE(wrapper.HandleProtectionMessage(MessageReader(File(u"C:\\p.dll").Serialize()), &items));
  EXPECT_TRUE(wrapper.HandleProtectionMessage(MessageReader(excluded_file.Serialize()), &items));

  struct Key {
    // A reference into items, which has to outlive the table below.
    const oru::vector_t<ProtectionKeyItem>& list;
    uint32_t root;
    std::u16string key;
    bool recursive;
  };
  // The roots are the hive numbers less one: hive 2 is stored as 1 and hive 3 as 2.
  for (const Key& k : {Key{items.protectedKeys, 1, u"Software\\P", false},
                       Key{items.excludedKeys, 2, u"Software\\E", true}}) {
    SCOPED_TRACE(std::string(k.key.begin(), k.key.end()));
    ASSERT_EQ(k.list.size(), 1u);
    EXPECT_EQ(k.list[0].root, k.root);
    EXPECT_EQ(Text(k.list[0].key), k.key);
    EXPECT_EQ(k.list[0].recursive, k.recursive);
  }
  struct Value {
    const oru::vector_t<ProtectionKeyValueItem>& list;
    uint32_t root;
    std::u16string key;
    std::u16string mask;
    std::u16string data_mask;
  };
  // The four texts differ between the two messages, so fields that were mixed up or taken from the
  // other kind would show.
  for (const Value& v : {Value{items.protectedKeyValues, 0, u"Software\\PV", u"a*", u"b*"},
                         Value{items.excludedKeyValues, 1, u"Software\\EV", u"c*", u"d*"}}) {
    SCOPED_TRACE(std::string(v.key.begin(), v.key.end()));
    ASSERT_EQ(v.list.size(), 1u);
    EXPECT_EQ(v.list[0].root, v.root);
    EXPECT_EQ(Text(v.list[0].key), v.key);
    EXPECT_EQ(Text(v.list[0].valueMask), v.mask);
    EXPECT_EQ(Text(v.list[0].valueDataMask), v.data_mask);
  }
  ASSERT_EQ(items.protectedFiles.size(), 1u);
  EXPECT_EQ(Text(items.protectedFiles[0].path), u"C:\\p.dll");
  ASSERT_EQ(items.excludedFiles.size(), 1u);
  EXPECT_EQ(Text(items.excludedFiles[0].path), u"C:\\e.log");
  ASSERT_EQ(items.protectedFolders.size(), 1u);
  EXPECT_EQ(Text(items.protectedFolders[0].path), u"C:\\Product");
  // The children flag was cleared in the message, and parent was left at its default of true; both
  // must arrive.
  EXPECT_FALSE(items.protectedFolders[0].children);
  EXPECT_TRUE(items.protectedFolders[0].parent);
  EXPECT_TRUE(m_tracer.Has("product update\tKey: AnyControlSet\\Software\\E, recursive: 1"));
  EXPECT_TRUE(m_tracer.Has("product update\tFile: C:\\e.log"));
}

TEST_F(InstallerPipeTest, AConnectThatKeepsFailingBacksOffOnTheClock) {
  win32::ManualClock clock;
  // Set before the wrapper is made, so its pipe thread waits on this clock from the beginning.
  // Declared earlier, the clock is also destroyed after the wrapper.
  win32::ScopedClockOverride on_clock(clock);
  // The first two calls fail with error 5 and the third one goes through.
  win32::InjectCallFailure("ConnectNamedPipe", 5, 2);
  SetupProcessWrapper wrapper(7, &m_sink);
  const std::u16string name = Open(wrapper);
  // The first failure waits 100 ms before the second round.
  clock.AwaitPendingWaits(1);
  EXPECT_EQ(m_tracer.Count("product update\tClient probably disconnected"), 1u);
  clock.Advance(99);
  // After 99 of the 100 ms the wait must still be pending, and one more millisecond ends it. The
  // second pause is measured the same way with 199 and 1.
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.Advance(1);
  m_tracer.WaitFor("product update\tClient probably disconnected", 2);
  // The second waits 200 ms.
  clock.AwaitPendingWaits(1);
  clock.Advance(199);
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.Advance(1);
  // Then a client gets in.
  oru::test::FakeInstallerClient client(name);
  Admit(client);
  ASSERT_TRUE(client.Send(Group(1, GroupAction::Start).Serialize()));
  ASSERT_TRUE(client.Send(Group(1, GroupAction::End).Serialize()));
  EXPECT_EQ(ReadReply(client).groupId, 1u);
  // Removes the injected failures, so none can reach a later test.
  win32::ClearCallFailures();
}

// --- the setup program over HTTPS ---

std::string FileBytes(const std::string& path) {
  // Read in binary and without trimming, unlike ReadFile, because program files are compared byte
  // by byte.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The product's parameters: a portal token that must never travel in the
// address, and the channel the address names.
class ParametersDouble final : public oru::UncountedObjectImpl<ipm::IParameterResolver> {
 public:
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) override {
    const std::u16string text(name.c_str(), name.size());
    // The value contains the word that ExpectNoToken searches for in texts and requests.
    if (text == u"token") value = oru::string16_t(u"SECRET-TOKEN");
    if (text == u"Channel") value = oru::string16_t(u"beta");
    // Other names fail with 0x8000004C and leave the value as it was.
    return text == u"token" || text == u"Channel" ? 0 : static_cast<oru::result_t>(0x8000004C);
  }

 protected:
  void DeleteThis() override {}
};

// The maker's site on a local HTTPS server, reached through the host's own
// client; the product's template resolver fills the address.
class SetupOverHttpsTest : public ProductUpdateTaskTest {
 protected:
  // Holds both kinds of placeholder: the channel has to be filled in, the token must not be.
  static constexpr char16_t kUrl[] = u"https://downloads.test/<Channel>/setup.exe?t=<token>";

  SetupOverHttpsTest()
      : m_tls(oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    oru_host::HttpClientSettings settings;
    // Sends connections for downloads.test on port 443 to the local server, so the address can
    // look like a real one.
    settings.connect_to = {m_tls.ConnectTo("downloads.test", 443)};
    m_http.LocalHost(settings);
    m_host.Provide(IHttpClientFactory::iid, m_http.factory.get());
    m_host.Provide(ITimer::iid, m_http.timer.get());
    m_host.Provide(IUrlService::iid, m_http.urls.get());
    m_host.Provide(ICertificateChecker::iid, &m_checker);
    m_host.Provide(oru::IFileFactory::iid, m_files.get());
    m_host.Provide(ipm::IParameterResolver::iid, &m_parameters);
    // The addresses' placeholders are filled by the in-product messaging's
    // resolver, as the product wires it.
    bl_lib::WireProductionMakers();
    // The root's output is collected as well, under a lock because lines may come from several
    // threads.
    m_loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) {
      std::lock_guard hold(m_root_lock);
      m_root_lines.emplace_back(line);
    });
    const std::string served = m_folder.File("served.exe");
    // The served program has 1500 bytes of its own plus the signature, unlike the 600-byte file of
    // the base fixture, so the two cannot be confused.
    std::ofstream(served, std::ios::binary) << std::string(1500, 'P');
    m_signing.SignAppendedAsMaker(served);
    m_program_bytes = FileBytes(served);
    Serve(m_program_bytes);
    // Nothing there yet: the program comes over the network.
    std::filesystem::remove(m_setup_file);
  }
  ~SetupOverHttpsTest() override {
    // The services registered here are members of this class and are destroyed before the host of
    // the base class. They are withdrawn first, so the host does not keep pointers to dead
    // objects.
    for (oru::iid_t iid : {IHttpClientFactory::iid, ITimer::iid, IUrlService::iid, ICertificateChecker::iid,
                           oru::IFileFactory::iid, ipm::IParameterResolver::iid}) {
      m_host.Provide(iid, nullptr);
    }
    // The output function captures this fixture and its lock, so it is removed before they are
    // gone.
    m_loaded.root.SetTraceOutput(1000, nullptr);
  }

  // Replaces the answer for the path with the channel filled in; the path is given without the
  // query.
  void Serve(const std::string& body) { m_tls.Script("/beta/setup.exe", oru::test::ScriptedResponse{200, {}, body}); }
  // No text the product wrote, nor a request it sent, holds the token.
  void ExpectNoToken() {
    // Gathers the module's, the host's, the HTTP client's and the root's lines, then the targets
    // and headers of the requests, before searching them together.
    std::vector<std::string> texts = m_tracer.Texts();
    for (const std::string& text : m_host_tracer.Texts()) texts.push_back(text);
    for (const std::string& text : m_http.tracer.Texts()) texts.push_back(text);
    {
      std::lock_guard hold(m_root_lock);
      texts.insert(texts.end(), m_root_lines.begin(), m_root_lines.end());
    }
    for (const oru::test::RecordedRequest& request : m_tls.Requests()) {
      texts.push_back(request.target);
      for (const auto& [name, value] : request.headers) texts.push_back(name + ": " + value);
    }
    for (const std::string& text : texts) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }

  oru::test::HttpTestServer m_tls;
  oru::test::HttpHostFixture m_http;
  oru::test::CertificateCheckerDouble m_checker;
  const oru::objptr_t<oru::IFileFactory> m_files = oru_host::CreateFileFactory();
  ParametersDouble m_parameters;
  std::mutex m_root_lock;
  std::vector<std::string> m_root_lines;
  std::string m_program_bytes;
};

TEST_F(SetupOverHttpsTest, TheMakersProgramComesFromTheResolvedAddressWithoutTheTokenAndTalksToTheProduct) {
  struct Case {
    const char* what;
    bool signed_by_maker;
    int32_t result;
  };
  // The two programs differ in their signature. For the unsigned one the call still returns 0, and
  // the refusal is reported in the result.
  for (const Case& c : {Case{"signed", true, 0}, Case{"unsigned", false, FileDownloader::kBadSignature}}) {
    SCOPED_TRACE(c.what);
    const std::string body = c.signed_by_maker ? m_program_bytes : std::string(1500, 'U');
    Serve(body);
    std::filesystem::remove(m_setup_file);
    Script("read\nread\n" + Send(Answer(0)));
    // The server keeps its list of requests across the cases, so the new request is counted from
    // here.
    const size_t before = m_tls.Requests().size();
    SetupProcessWrapper wrapper(7, &m_sink);
    int32_t result = 9;
    EXPECT_EQ(wrapper.DownloadVerInfo(kUrl, false, &result, false), 0);
    EXPECT_EQ(result, c.result);
    const auto requests = m_tls.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    // The channel is filled in, while the token's place stays empty.
    EXPECT_EQ(requests.back().target, "/beta/setup.exe?t=");
    EXPECT_TRUE(m_tracer.Has("product update\tUrl: https://downloads.test/<Channel>/setup.exe?t=<token>, resolved: "
                             "https://downloads.test/beta/setup.exe?t= with res: 0x00000000"));
    SetupDownloadInfo info;
    wrapper.GetVersionInfo(&info);
    // The path is reported in both cases; the size below tells whether a program is really there.
    EXPECT_EQ(Text(info.setupPath), m_folder.Wide() + u"\\Setup\\" + oru::test::Widen(SetupFileName()));
    if (c.signed_by_maker) {
      EXPECT_EQ(FileBytes(m_setup_file), m_program_bytes);
      EXPECT_EQ(info.setupSize, m_program_bytes.size());
      m_program->WaitDone();
      const auto received = m_program->Received();
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(Decode<DownloadDistrItem>(received[1]).item, 1u);
    } else {
      // A program without the maker's signature must not remain where setup would later be started
      // from.
      EXPECT_FALSE(std::filesystem::exists(m_setup_file));
      EXPECT_EQ(info.setupSize, 0u);
      EXPECT_FALSE(m_program->Started());
    }
    RenewProgram();
  }
  ExpectNoToken();
}

TEST_F(SetupOverHttpsTest, WithoutTheProductsParametersTheAddressIsUsedAsWritten) {
  m_host.Provide(ipm::IParameterResolver::iid, nullptr);
  Script("read\nread\n" + Send(Answer(0)));
  SetupProcessWrapper wrapper(7, &m_sink);
  int32_t result = 9;
  // The return value is left aside; what matters is that the result is not 0 and that the address
  // went out unchanged.
  wrapper.DownloadVerInfo(kUrl, false, &result, false);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(m_tracer.Has("product update\tUrl: https://downloads.test/<Channel>/setup.exe?t=<token>, resolved: "
                           "https://downloads.test/<Channel>/setup.exe?t=<token> with res: 0x80000001"));
  // The channel's value may not appear, as the service that knows it was taken away.
  for (const oru::test::RecordedRequest& request : m_tls.Requests()) {
    EXPECT_EQ(request.target.find("beta"), std::string::npos) << request.target;
  }
}

TEST_F(SetupOverHttpsTest, ATaskReportsTheFetchedSetupFetchesTheRestAndCreatesTheSharedKey) {
  const std::u16string key = MakeProductTypeUpdateKey(&m_host).KeyPath();
  // Deleted first, so that finding the key at the end proves that the task created it.
  win32::RegDeleteKeyA(win32::HKEY_LOCAL_MACHINE, std::string(key.begin(), key.end()).c_str());
  Script("read\nread\n" + Send(Answer(0)) + "read\nread\n" + Send(Answer(0)));
  {
    ProductUpdateTask task(7, &m_task_sink);
    // With false the program is fetched, which gives one more sink call than a download from the
    // file on disk: setup downloaded comes first, then download finished.
    task.StartDownload(oru::string16_t(kUrl), false, false);
    m_task_sink.WaitFor(2);
  }
  const auto calls = m_task_sink.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "setup downloaded");
  EXPECT_EQ(calls[1].name, "download finished");
  EXPECT_EQ(calls[1].value, 0);
  EXPECT_EQ(m_task_sink.Info().setupSize, m_program_bytes.size());
  EXPECT_EQ(Text(m_task_sink.Info().setupPath), m_folder.Wide() + u"\\Setup\\" + oru::test::Widen(SetupFileName()));
  const auto received = m_program->Received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(Decode<DownloadDistrItem>(received[1]).item, 1u);
  // After the version information the same task asks setup for the rest, item 3, in a second
  // conversation with the same program.
  EXPECT_EQ(Decode<DownloadDistrItem>(received[3]).item, 3u);
  win32::HKEY opened = nullptr;
  EXPECT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, key.c_str(), 0, win32::KEY_READ, &opened), 0);
  if (opened != nullptr) win32::RegCloseKey(opened);
  ExpectNoToken();
}

// A cancel or stop that drops the downloader after it was made and before
// the download holds it.
class DropsTheDownloaderInBetween final : public SetupProcessWrapper {
 public:
  DropsTheDownloaderInBetween(ISetupEventsSink* sink, bool stop) : SetupProcessWrapper(7, sink), m_stop(stop) {}
  // Limits the interference to the first downloader; later calls behave like the base class.
  bool armed = true;

 protected:
  // Lets the base make the downloader and then drops it by a stop or a cancel on the same thread.
  // The weak pointer returned has expired, which is the state that another thread could cause at
  // this point.
  std::weak_ptr<FileDownloader> CreateDownloader() override {
    std::weak_ptr<FileDownloader> made = SetupProcessWrapper::CreateDownloader();
    if (armed) {
      // Cleared before the stop or cancel, so the hook is already spent when the next download
      // asks for a downloader.
      armed = false;
      if (m_stop) {
        StopDownloading();
      } else {
        CancelDownloading();
      }
    }
    return made;
  }

 private:
  bool m_stop;
};

TEST_F(SetupOverHttpsTest, ADownloaderDroppedBeforeTheDownloadCancelsItAndOnlyAStopIsFinal) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "cancel");
    Script("read\nread\n" + Send(Answer(0)));
    const size_t before = m_tls.Requests().size();
    DropsTheDownloaderInBetween wrapper(&m_sink, stop);
    int32_t result = 9;
    // The drop is met before anything is sent: the code is 0x80000051, the result is -1, and
    // neither a request nor a file comes from it.
    EXPECT_EQ(wrapper.DownloadVerInfo(kUrl, false, &result, false), static_cast<oru::result_t>(0x80000051));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(m_tracer.Has("product update\tDownloadSetup: no downloader"));
    EXPECT_EQ(m_tls.Requests().size(), before);
    EXPECT_FALSE(std::filesystem::exists(m_setup_file));
    EXPECT_FALSE(m_program->Started());
    // A cancel ends this download only; a stop ends them all.
    result = 9;
    // The hook is spent now, so this call shows what the stop or the cancel itself has left
    // behind.
    const oru::result_t again = wrapper.DownloadVerInfo(kUrl, false, &result, false);
    if (stop) {
      EXPECT_LT(again, 0);
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(HostTraced("Stopped in CreateDownloader"));
      EXPECT_EQ(m_tls.Requests().size(), before);
    } else {
      EXPECT_EQ(again, 0);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(m_tls.Requests().size(), before + 1);
      m_program->WaitDone();
      // The next round checks that no file exists, so the one fetched here is removed.
      std::filesystem::remove(m_setup_file);
      RenewProgram();
    }
  }
}

TEST_F(SetupOverHttpsTest, AStopOrCancelRacingTheDownloadsStartEndsItCleanly) {
  constexpr int kRounds = 6;
  for (const bool stop : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(::testing::Message() << (stop ? "stop" : "cancel") << " round " << round);
      std::filesystem::remove(m_setup_file);
      // The partial file of an earlier round is removed too, so each round starts its download
      // from nothing.
      std::filesystem::remove(m_setup_file + ".part");
      Script("read\nread\n" + Send(Answer(0)));
      // Lines and requests add up over the rounds, so both are counted before the start.
      const size_t dropped_before = m_tracer.Count("product update\tDownloadSetup: no downloader");
      const size_t requests_before = m_tls.Requests().size();
      SetupProcessWrapper wrapper(7, &m_sink);
      // Written by the downloading thread and read after join; until then the test must not look
      // at them.
      oru::result_t rc = 1;
      int32_t result = 9;
      std::thread downloading([&] { rc = wrapper.DownloadVerInfo(kUrl, false, &result, false); });
      // Later each round, so that the end lands on another step.
      for (int i = 0; i < round * 200; ++i) std::this_thread::yield();
      if (stop) {
        wrapper.StopDownloading();
      } else {
        wrapper.CancelDownloading();
      }
      downloading.join();
      // The strict outcome is demanded when the trace shows that the downloader was gone before
      // the download held it; in the other rounds the transfer may have begun.
      if (m_tracer.Count("product update\tDownloadSetup: no downloader") > dropped_before) {
        EXPECT_EQ(rc, static_cast<oru::result_t>(0x80000051));
        EXPECT_EQ(m_tls.Requests().size(), requests_before);
      }
      // An interrupted download must not be tried again by itself.
      EXPECT_LE(m_tls.Requests().size(), requests_before + 1);
      // Only the maker's whole program ever stands where setup starts from.
      if (std::filesystem::exists(m_setup_file)) {
        EXPECT_EQ(FileBytes(m_setup_file), m_program_bytes);
      }
      // A reported success means that the conversation took place, so setup must have been
      // started.
      if (rc >= 0 && result == 0) {
        EXPECT_TRUE(m_program->Started());
      }
      if (stop) {
        int32_t later = 9;
        // After the stop a new download is refused, whichever step the stop had hit.
        EXPECT_LT(wrapper.DownloadVerInfo(kUrl, false, &later, false), 0);
        EXPECT_EQ(later, -1);
      } else {
        // Whatever the cancel cut, the wrapper fetches and talks again.
        wrapper.CancelDownloading();
        RenewProgram();
        Script("read\nread\n" + Send(Answer(0)));
        int32_t later = 9;
        // The second download has to fetch or reuse the program and finish, even if the cancel
        // before it cut a transfer in the middle.
        EXPECT_EQ(wrapper.DownloadVerInfo(kUrl, false, &later, false), 0);
        EXPECT_EQ(later, 0);
        m_program->WaitDone();
      }
      RenewProgram();
    }
  }
  // Searched once at the end, over the lines and requests from all the rounds.
  ExpectNoToken();
}

}  // namespace
}  // namespace bl::product_update
