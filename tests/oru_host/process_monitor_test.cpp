#include "oru_host/framework/process_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "doubles/temp_folder.h"
#include "runtime/interface_helpers.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/security/identity_model.h"

namespace oru_host {
namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

struct ImageFacts {
  std::string path;
  uint64_t size = 0;
  std::string head;  // the first bytes read through the image's IO
};

ImageFacts ReadImage(IMonitoredProcess& process) {
  ImageFacts facts;
  oru::objptr_t<IProcessImage> image;
  EXPECT_EQ(process.GetImage(image.put()), 0);
  if (!image) return facts;
  oru::objptr_t<IProcessImagePath> path;
  EXPECT_EQ(image->GetPath(path.put()), 0);
  oru::string16_t text;
  EXPECT_EQ(path->GetText(&text), 0);
  facts.path = Narrow(text);
  EXPECT_EQ(image->GetSize(&facts.size), 0);
  oru::objptr_t<oru::IIO> io;
  EXPECT_EQ(image->Open(process_monitor::kAccessRead | process_monitor::kAccessForceRead, process_monitor::kShareRead,
                        process_monitor::kOpenIfExist, process_monitor::kAttributesNormal, io.put()),
            0);
  if (!io) return facts;
  char head[4] = {};
  uint32_t read = 0;
  EXPECT_EQ(io->Read(head, sizeof head, &read), 0);
  facts.head.assign(head, read);
  uint32_t written = 0;
  EXPECT_LT(io->Write(head, 1, &written), 0) << "read only, whatever was asked";
  return facts;
}

TEST(ProcessMonitorTest, TheCurrentProcessFromProcfs) {
  const auto monitor = ProcessMonitorHost::Create();
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  oru::objptr_t<IMonitoredProcess> process;
  ASSERT_EQ(monitor->GetProcess(pid, process.put()), 0);
  uint32_t id = 0;
  ASSERT_EQ(process->GetProcessId(&id), 0);
  EXPECT_EQ(id, pid);

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  const ImageFacts image = ReadImage(*process);
  EXPECT_EQ(image.path, exe);
  EXPECT_EQ(image.size, static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(image.head, "\x7F" "ELF");

  uint32_t exit_code = 7;
  EXPECT_EQ(process->QueryTermination(&exit_code), 1);
  oru::objptr_t<IMonitoredProcess> parent;
  ASSERT_EQ(process->GetParent(parent.put()), 0);
  ASSERT_EQ(parent->GetProcessId(&id), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(::getppid()));
  oru::vector_t<uint8_t> sid;
  ASSERT_EQ(process->GetUserSid(&sid), 0);
  const auto expected = win32::MakeIdentityForUid(static_cast<uint32_t>(::getuid()), u"", false).user;
  EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), expected);
  EXPECT_GT(process->QuerySandbox(), 0) << "not in a sandbox";

  // The enumerator finds the process among the running ones.
  oru::objptr_t<IProcessEnumerator> enumerator;
  ASSERT_EQ(monitor->GetEnumerator(enumerator.put()), 0);
  ASSERT_EQ(enumerator->Reset(), 0);
  bool found = false;
  for (oru::objptr_t<IMonitoredProcess> next; enumerator->Next(next.put()) == 0;) {
    ASSERT_EQ(next->GetProcessId(&id), 0);
    found = found || id == pid;
  }
  EXPECT_TRUE(found);
}

// A procfs of two folders: a zombie whose name holds a parenthesis and
// blanks, with an image file, arguments to be quoted and a parent that is
// not there; and a running process without an image link.
class FakeProcTest : public ::testing::Test {
 protected:
  FakeProcTest() {
    ::mkdir(proc.File("321").c_str(), 0700);
    WriteFile(proc.File("321/stat"), "321 (a) b (c) Z 77 321 321 0 -1");
    static constexpr char kArguments[] = "/opt/p q/tool\0-x\0two words\0say \"hi\"";
    WriteFile(proc.File("321/cmdline"), std::string(kArguments, sizeof kArguments));
    WriteFile(proc.File("321/status"), "Name:\ttool\nUid:\t1005\t1005\t1005\t1005\n");
    WriteFile(proc.File("tool.bin"), "MZimage");
    EXPECT_EQ(::symlink(proc.File("tool.bin").c_str(), proc.File("321/exe").c_str()), 0);
    ::mkdir(proc.File("400").c_str(), 0700);
    WriteFile(proc.File("400/stat"), "400 (init) S 321 0");
    ::mkdir(proc.File("self").c_str(), 0700);
  }

  oru::test::TempFolder proc;
  oru::objptr_t<ProcessMonitorHost> monitor = ProcessMonitorHost::Create(proc.path());
};

TEST_F(FakeProcTest, FieldsOfAProcessFolder) {
  oru::objptr_t<IMonitoredProcess> process;
  ASSERT_EQ(monitor->GetProcess(321, process.put()), 0);
  const ImageFacts image = ReadImage(*process);
  EXPECT_EQ(image.path, proc.File("tool.bin"));
  EXPECT_EQ(image.size, 7u);
  EXPECT_EQ(image.head, "MZim");
  oru::string16_t first, command_line, third;
  ASSERT_EQ(process->GetDescription(&first, &command_line, &third), 0);
  EXPECT_EQ(Narrow(first), proc.File("tool.bin"));
  EXPECT_EQ(Narrow(command_line), "\"/opt/p q/tool\" -x \"two words\" \"say \\\"hi\\\"\"");
  EXPECT_TRUE(third.empty());
  uint32_t exit_code = 7;
  EXPECT_EQ(process->QueryTermination(&exit_code), 0) << "a zombie has ended";
  oru::vector_t<uint8_t> sid;
  ASSERT_EQ(process->GetUserSid(&sid), 0);
  EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), win32::MakeIdentityForUid(1005, u"", false).user);
  oru::objptr_t<IMonitoredProcess> parent;
  EXPECT_EQ(process->GetParent(parent.put()), kNotFound) << "parent 77 is not there";

  oru::objptr_t<IMonitoredProcess> child;
  ASSERT_EQ(monitor->GetProcess(400, child.put()), 0);
  ASSERT_EQ(child->GetParent(parent.put()), 0);
  uint32_t id = 0;
  ASSERT_EQ(parent->GetProcessId(&id), 0);
  EXPECT_EQ(id, 321u);
  EXPECT_EQ(child->QueryTermination(&exit_code), 1);
  oru::objptr_t<IProcessImage> none;
  EXPECT_EQ(child->GetImage(none.put()), kNotFound) << "no image link";
  EXPECT_EQ(monitor->GetProcess(12345, process.put()), kNotFound);

  // Only the numbered folders are processes (the model's table adds none here).
  win32::ResetProcessTable();
  oru::objptr_t<IProcessEnumerator> enumerator;
  ASSERT_EQ(monitor->GetEnumerator(enumerator.put()), 0);
  ASSERT_EQ(enumerator->Reset(), 0);
  std::set<uint32_t> ids;
  for (oru::objptr_t<IMonitoredProcess> next; enumerator->Next(next.put()) == 0;) {
    ASSERT_EQ(next->GetProcessId(&id), 0);
    ids.insert(id);
  }
  EXPECT_EQ(ids, (std::set<uint32_t>{321, 400}));
}

TEST_F(FakeProcTest, FailuresOnDemandReachTheObjectsGivenBefore) {
  oru::objptr_t<IMonitoredProcess> process;
  ASSERT_EQ(monitor->GetProcess(321, process.put()), 0);
  oru::objptr_t<IProcessImage> image;
  ASSERT_EQ(process->GetImage(image.put()), 0);
  const auto failure = static_cast<oru::result_t>(0x80000040);
  monitor->FailWith(failure);
  oru::objptr_t<IMonitoredProcess> again;
  EXPECT_EQ(monitor->GetProcess(321, again.put()), failure);
  oru::objptr_t<IProcessEnumerator> enumerator;
  EXPECT_EQ(monitor->GetEnumerator(enumerator.put()), failure);
  oru::objptr_t<IProcessImage> other;
  EXPECT_EQ(process->GetImage(other.put()), failure);
  uint64_t size = 0;
  EXPECT_EQ(image->GetSize(&size), failure);
  oru::objptr_t<oru::IIO> io;
  EXPECT_EQ(image->Open(1, 1, 3, 0x80, io.put()), failure);
  EXPECT_FALSE(io);
  monitor->FailWith(0);
  EXPECT_EQ(image->GetSize(&size), 0);
}

struct ApplicationFacts {
  uint64_t id = 0;
  std::string path;
  oru::result_t version = 0;
  std::string last_version_text;
};

ApplicationFacts ReadApplication(ProcessMonitorHost& monitor, uint64_t pid) {
  ApplicationFacts facts;
  oru::objptr_t<app_ctrl::IProcess> process;
  EXPECT_EQ(monitor.GetApplicationProcess(pid, process.put()), 0);
  if (!process) return facts;
  oru::objptr_t<app_ctrl::IApplication> application;
  EXPECT_EQ(process->GetHostApplication(application.put()), 1) << "no process here is hosted";
  EXPECT_FALSE(application);
  EXPECT_EQ(process->GetApplication(application.put()), 0);
  if (!application) return facts;
  EXPECT_EQ(application->GetId(&facts.id), 0);
  oru::objptr_t<app_ctrl::IModuleInfo> module;
  EXPECT_EQ(application->GetExecutableModule(module.put()), 0);
  if (!module) return facts;
  oru::string16_t path;
  EXPECT_EQ(module->GetPath(&path), 0);
  facts.path = Narrow(path);
  app_ctrl::ModuleVersionInfo version;
  facts.version = module->GetVersion(&version);
  facts.last_version_text = Narrow(version.texts[3]);
  return facts;
}

TEST_F(FakeProcTest, TheApplicationControlViewOfAProcess) {
  // A second process of the same executable is the same application.
  ::mkdir(proc.File("322").c_str(), 0700);
  WriteFile(proc.File("322/stat"), "322 (tool) S 1 0");
  ASSERT_EQ(::symlink(proc.File("tool.bin").c_str(), proc.File("322/exe").c_str()), 0);

  const ApplicationFacts first = ReadApplication(*monitor, 321);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.path, proc.File("tool.bin"));
  EXPECT_EQ(first.version, kNotFound) << "an executable here has no version texts";
  EXPECT_EQ(ReadApplication(*monitor, 322).id, 1u);

  monitor->SetModuleVersion(oru::test::Widen(proc.File("tool.bin")), {u"Tool", u"", u"", u"Tool Suite"});
  const ApplicationFacts described = ReadApplication(*monitor, 322);
  EXPECT_EQ(described.version, 0);
  EXPECT_EQ(described.last_version_text, "Tool Suite");

  oru::objptr_t<app_ctrl::IProcess> process;
  EXPECT_EQ(monitor->GetApplicationProcess(12345, process.put()), kNotFound);
  EXPECT_EQ(monitor->GetApplicationProcess(uint64_t{1} << 40, process.put()), kNotFound);
  ASSERT_EQ(monitor->GetApplicationProcess(400, process.put()), 0);
  oru::objptr_t<app_ctrl::IApplication> application;
  EXPECT_EQ(process->GetApplication(application.put()), kNotFound) << "no image link";

  ASSERT_EQ(monitor->GetApplicationProcess(321, process.put()), 0);
  const auto failure = static_cast<oru::result_t>(0x80000040);
  monitor->FailWith(failure);
  EXPECT_EQ(process->GetApplication(application.put()), failure);
  EXPECT_EQ(monitor->GetApplicationProcess(321, process.put()), failure);
}

TEST(ProcessMonitorTest, AProcessTheHostStartedComesFromTheProcessTable) {
  win32::ResetProcessTable();
  win32::RegisterProcessProgram(u"ztr-probe.exe", [](win32::ChildProcess& process) -> win32::DWORD {
    process.WaitForTermination(win32::INFINITE);
    return 0;
  });
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::u16string line = u"\"C:\\Program Files\\ztr-probe.exe\" -hidden";
  win32::PROCESS_INFORMATION started{};
  ASSERT_TRUE(win32::CreateProcessW(u"C:\\Program Files\\ztr-probe.exe", line.data(), nullptr, nullptr, 0,
                                    win32::CREATE_SUSPENDED, nullptr, nullptr, &startup, &started));
  const auto monitor = ProcessMonitorHost::Create();
  oru::objptr_t<IMonitoredProcess> process;
  ASSERT_EQ(monitor->GetProcess(started.dwProcessId, process.put()), 0);
  oru::string16_t first, command_line, third;
  ASSERT_EQ(process->GetDescription(&first, &command_line, &third), 0);
  EXPECT_EQ(first, oru::string16_t(u"C:\\Program Files\\ztr-probe.exe"));
  EXPECT_EQ(command_line, oru::string16_t(line.c_str()));
  oru::vector_t<uint8_t> sid;
  ASSERT_EQ(process->GetUserSid(&sid), 0);
  EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), win32::GetProcessIdentity().user);
  oru::objptr_t<IMonitoredProcess> parent;
  ASSERT_EQ(process->GetParent(parent.put()), 0);
  uint32_t id = 0;
  ASSERT_EQ(parent->GetProcessId(&id), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(::getpid())) << "the host's child";
  uint32_t exit_code = 0;
  EXPECT_EQ(process->QueryTermination(&exit_code), 1);

  ASSERT_TRUE(win32::TerminateProcess(started.hProcess, 9));
  ASSERT_EQ(win32::WaitForSingleObjectEx(started.hProcess, win32::INFINITE, 0), win32::WAIT_OBJECT_0);
  EXPECT_EQ(process->QueryTermination(&exit_code), 0);
  EXPECT_EQ(exit_code, 9u);
  win32::CloseHandle(started.hProcess);
  win32::CloseHandle(started.hThread);
  win32::ResetProcessTable();
}

TEST(ProcessMonitorTest, RegisteredUnderItsId) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<ProcessMonitorHost> held;
  ASSERT_EQ(RegisterProcessMonitor(*locator, &held), 0);
  IProcessMonitor* raw = nullptr;
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<IProcessMonitor> got(raw);
  EXPECT_EQ(got.get(), static_cast<IProcessMonitor*>(held.get()));
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
