/*
 * Builds the system report from made-up proc files and checks its lines, then runs the tool with
 * command-line arguments and checks the file it writes and its exit codes. The first test passes
 * its own paths so that the expected text does not depend on the machine.
 */
#include "system_info_tool.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"

namespace ztr_app {
namespace {

using oru::test::TempFolder;

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void Write(const std::string& path, const std::string& text) {
  oru::test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(SystemInfoToolTest, TheReportDescribesTheMachineWithoutNamingIt) {
  TempFolder proc;
  Write(proc.File("cpuinfo"),
        "processor\t: 0\nmodel name\t: Test CPU 3000\nprocessor\t: 1\nmodel name\t: Test CPU 3000\n");
  Write(proc.File("meminfo"), "MemTotal:       16384 kB\nMemAvailable:    8192 kB\n");
  // The same device is mounted twice and proc has no device behind it, so the report must list
  // /dev/test1 once and leave /proc out.
  Write(proc.File("mounts"), "/dev/test1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/test1 /again ext4 rw 0 0\n");
  Write(proc.File("os-release"), "NAME=Test\nPRETTY_NAME=\"Test OS 1.0\"\n");
  const std::string report = MakeSystemInfoReport(proc.path(), proc.File("os-release"));
  for (const char* part : {"[Operating system]\nName: Test OS 1.0\n", "Model: Test CPU 3000\n",
                           "Logical processors: 2\n", "Total: 16384 kB\n", "Available: 8192 kB\n",
                           "/dev/test1 (ext4): total "}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
  // Searches again from one character past the first hit; finding nothing proves the device
  // appears once.
  EXPECT_EQ(report.find("/dev/test1", report.find("/dev/test1") + 1), std::string::npos) << "one line per device";
  EXPECT_EQ(report.find("/proc"), std::string::npos);
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  // A very short host name could be part of any word.
  if (std::string(names.nodename).size() >= 6) {
    // The name comes from the real machine, since uname is not replaced by the made-up files.
    EXPECT_EQ(report.find(names.nodename), std::string::npos);
  }
}

TEST(SystemInfoToolTest, TheToolWritesBaseDotTxtAndExitsZero) {
  TempFolder dir;
  const std::string base = dir.File("{GUID}_~sysinfo");
  EXPECT_EQ(RunSystemInfoTool({"/filename=" + base, "/eula=1", "/l=1"}), 0);
  const std::string text = ReadText(base + ".txt");
  // rfind with position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(text.rfind("[Operating system]\n", 0), 0u);
  EXPECT_NE(text.find("[Disks]\n"), std::string::npos);
  // Without /filename there is nowhere to write, which gives 64, the usage code of sysexits.h; a
  // missing parent folder gives 73, its code for output that cannot be created.
  EXPECT_EQ(RunSystemInfoTool({"/eula=1", "/l=1"}), 64);
  EXPECT_EQ(RunSystemInfoTool({"/filename=" + dir.File("missing/x")}), 73);
}

}  // namespace
}  // namespace ztr_app
