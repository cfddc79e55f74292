#include "oru_host/process_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "doubles/temp_folder.h"
#include "runtime/interface_helpers.h"

namespace oru_host {
namespace {

TEST(ProcessMonitorTest, TheExecutableOfAProcess) {
  const auto monitor = ProcessMonitorHost::Create();
  oru::string16_t path;
  uint64_t size = 0;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  ASSERT_EQ(monitor->GetProcessImage(pid, &path, &size), 0);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  EXPECT_EQ(std::string(path.begin(), path.end()), std::string(self));
  struct stat st {};
  ASSERT_EQ(::stat(self, &st), 0);
  EXPECT_EQ(size, static_cast<uint64_t>(st.st_size));

  oru::IIO* raw = nullptr;
  ASSERT_EQ(monitor->OpenProcessImage(pid, process_monitor::kAccessRead, process_monitor::kShareRead,
                                      process_monitor::kOpenIfExist, process_monitor::kAttributesNormal, &raw),
            0);
  oru::objptr_t<oru::IIO> io(raw);
  uint8_t head[4] = {};
  uint32_t read = 0;
  ASSERT_EQ(io->Read(head, 4, &read), 0);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(head[0], 0x7F);
  EXPECT_EQ(head[1], 'E');
  uint32_t written = 0;
  EXPECT_LT(io->Write(head, 1, &written), 0);  // read only, whatever was asked
  uint64_t io_size = 0;
  ASSERT_EQ(io->GetSize(&io_size), 0);
  EXPECT_EQ(io_size, size);
}

TEST(ProcessMonitorTest, MissingProcessesAndFailuresOnDemand) {
  oru::test::TempFolder folder;
  const auto monitor = ProcessMonitorHost::Create(folder.path());
  oru::string16_t path;
  uint64_t size = 0;
  EXPECT_EQ(monitor->GetProcessImage(12345, &path, &size), static_cast<oru::result_t>(0x8000004C));
  const auto real = ProcessMonitorHost::Create();
  real->FailWith(static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(real->GetProcessImage(static_cast<uint32_t>(::getpid()), &path, &size),
            static_cast<oru::result_t>(0x80000040));
  oru::IIO* io = nullptr;
  EXPECT_EQ(real->OpenProcessImage(static_cast<uint32_t>(::getpid()), 1, 1, 3, 0x80, &io),
            static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(io, nullptr);
}

TEST(ProcessMonitorTest, RegisteredUnderItsId) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<ProcessMonitorHost> held;
  ASSERT_EQ(RegisterProcessMonitor(*locator, &held), 0);
  process_monitor::IProcessMonitor* raw = nullptr;
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<process_monitor::IProcessMonitor> got(raw);
  EXPECT_EQ(got.get(), static_cast<process_monitor::IProcessMonitor*>(held.get()));
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
