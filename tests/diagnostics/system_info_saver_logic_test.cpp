#include "diagnostics/system_info_saver_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "doubles/fake_environment.h"
#include "doubles/fixture_files.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "platform_utils/win32_utils.h"
#include "runtime/win32_result.h"
#include "doubles/record_ids.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/processes/processes.h"

namespace error_reporting {
namespace {

using oru::test::TempFolder;

constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kTimeout = static_cast<oru::result_t>(0x80000221);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// What the scripted tool does: its exit code, whether it writes its file,
// and whether it runs until it is ended.
struct ToolScript {
  win32::DWORD exit_code = 0;
  bool writes = true;
  bool runs_until_ended = false;
};

// The base the tool was given in /filename="...".
std::u16string OutputBaseOf(const std::u16string& command_line) {
  const std::u16string key = u"/filename=\"";
  const size_t at = command_line.find(key);
  if (at == std::u16string::npos) return std::u16string();
  const size_t from = at + key.size();
  return command_line.substr(from, command_line.find(u'"', from) - from);
}

class SystemInfoSaverTest : public ::testing::Test {
 protected:
  SystemInfoSaverTest() {
    for (const char* folder : {"product", "bases/sub", "out"}) std::filesystem::create_directories(root.File(folder));
    environment.SetVariable(u"ProductFolder", root.Wide("product"));
    environment.SetVariable(u"Bases", root.Wide("bases"));
    std::filesystem::copy_file(oru::test::FixturePath("dumpwriter.dll"), root.File("product/dumpwriter.dll"));
    std::filesystem::copy_file(oru::test::FixturePath("dumpwriter.dll"), root.File("bases/sub/base.dll.1"));
    oru::test::WriteFileBytes(root.File("product/plain.dll"), {'n', 'o'});
    oru::test::WriteFileBytes(root.File("product/notes.txt"), {'n', 'o'});
    win32::RegisterProcessProgram(std::u16string(Executable().c_str()), [this](win32::ChildProcess& process) {
      command_lines.push_back(process.command_line());
      if (script.writes) {
        const std::string native = win32::ToNativePath((OutputBaseOf(process.command_line()) + u".txt").c_str());
        oru::test::WriteFileBytes(native, {'O', 'S', '\n'});
      }
      if (script.runs_until_ended) {
        started.set_value();
        process.WaitForTermination(win32::INFINITE);
      }
      return script.exit_code;
    });
    product_platform::ILogic* made = nullptr;
    kSystemInfoSaverRegistration.creator(&made, setting.context);
    logic = static_cast<SystemInfoSaverLogic*>(made);
  }
  ~SystemInfoSaverTest() override {
    logic->Release();
    win32::ResetProcessTable();
  }

  static oru::string16_t Executable() { return platform::ProductInfo::GetInstance().record().executable_name_1; }
  std::u16string Temp() const {
    char16_t buffer[win32::MAX_PATH] = {};
    return std::u16string(buffer, win32::GetTempPathW(win32::MAX_PATH, buffer));
  }
  std::u16string Destination() const { return root.Wide("out") + u"\\sysinfo.txt"; }
  oru::result_t Save(const std::function<bool()>& stop = {}, uint32_t mode = 1) {
    return logic->SaveSystemInfoToFile(Destination().c_str(), mode, stop);
  }
  // Saves on a thread of its own while the clock is moved: `ticks` more
  // milliseconds once the saver waits.
  oru::result_t SaveWhileAdvancing(const std::function<bool()>& stop, uint64_t ticks) {
    oru::result_t result = 0;
    std::thread saver([&] { result = Save(stop); });
    started.get_future().wait();
    clock.AwaitPendingWaits(1);
    clock.Advance(ticks);
    saver.join();
    return result;
  }
  std::vector<std::string> Texts(uint32_t level) const {
    std::vector<std::string> texts;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
  bool TemporaryLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(win32::PrivateTempFolder())) {
      if (entry.path().filename().string().find("_~sysinfo") != std::string::npos) return true;
    }
    return false;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride use{clock};
  TempFolder root;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  ToolScript script;
  std::promise<void> started;  // a tool that runs until ended has written its file
  std::vector<std::u16string> command_lines;  // written on the tool's thread, read after it ended
  SystemInfoSaverLogic* logic = nullptr;
};

TEST_F(SystemInfoSaverTest, TheRecordPublishesTheSaverAndNeedsNothing) {
  const product_platform::LogicRegistration& r = kSystemInfoSaverRegistration;
  EXPECT_EQ(r.clsid, 0xED49340Au);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xE776610E}));
  EXPECT_EQ(r.subscribedEvents, nullptr);
  EXPECT_EQ(r.receivedEvents, nullptr);
  void* saver = nullptr;
  ASSERT_EQ(logic->QueryInterface(ISystemInfoSaver::iid, &saver), 0);
  static_cast<ISystemInfoSaver*>(saver)->Release();
}

TEST_F(SystemInfoSaverTest, TheToolRunsWithItsCommandLineAndTheReportGetsTheInventory) {
  ASSERT_EQ(Save({}, 2), 0);
  ASSERT_EQ(command_lines.size(), 1u);
  const std::u16string base = OutputBaseOf(command_lines[0]);
  const std::u16string tool = root.Wide("product") + u"\\" + Str(Executable());
  EXPECT_EQ(command_lines[0], u"\"" + tool + u"\" YRLLAUNCH /filename=\"" + base + u"\" /eula=1 /l=2");
  // temp + "{" + 36 upper-case hexadecimal digits and hyphens + "}_~sysinfo"
  ASSERT_EQ(base.size(), Temp().size() + 47);
  EXPECT_EQ(base.substr(0, Temp().size()), Temp());
  const std::u16string guid = base.substr(Temp().size());
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid.substr(37), u"}_~sysinfo");
  for (size_t i = 1; i <= 36; ++i) {
    const char16_t c = guid[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(c, u'-') << i;
    } else {
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << i;
    }
  }
  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].application_name, tool);
  EXPECT_EQ(records[0].creation_flags, 0u);

  uint64_t product_version = 0;
  ASSERT_EQ(win32_utils::GetProductVersion(root.Wide("product/dumpwriter.dll").c_str(), &product_version), 0);
  const std::string versions = "\tFile Version: 21.3.10.0 Product Version: " +
                               Narrow(Str(win32_utils::FormatVersion(product_version))) + "\n";
  const std::string expected = "OS\n\n<ProductFilesInfo>\n" + Narrow(root.Wide("product")) + "\\dumpwriter.dll" +
                               versions + Narrow(root.Wide("bases")) + "\\sub\\base.dll.1" + versions +
                               "</ProductFilesInfo>\n";
  EXPECT_EQ(ReadText(root.File("out/sysinfo.txt")), expected);
  EXPECT_FALSE(TemporaryLeft());
  // The module without a version and the missing data folder are traced.
  const std::vector<std::string> failures = Texts(300);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("(win32_utils::GetModuleVersion(path, fileVersion)),(ORU_SUCCEEDED(_result)) failed"),
            std::string::npos)
      << failures[0];
  EXPECT_NE(failures[0].find("File: " + Narrow(root.Wide("product")) + "\\plain.dll"), std::string::npos);
  EXPECT_NE(failures[1].find("(oru::sOk == oru::filesystem::IsExists(folderPath)),(bool) failed: result = false"),
            std::string::npos)
      << failures[1];
  const std::vector<std::string> progress = Texts(700);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0], "bl\t[SystemInfoSaverLogic]\tYRL exe path: [" + Narrow(tool) + "], arguments: [" +
                             Narrow(command_lines[0]) + "]");
}

TEST_F(SystemInfoSaverTest, AToolThatWritesNothingLeavesTheInventoryAlone) {
  script.writes = false;
  ASSERT_EQ(Save(), 0);
  const std::string text = ReadText(root.File("out/sysinfo.txt"));
  EXPECT_EQ(text.rfind("\n<ProductFilesInfo>\n", 0), 0u) << text;
  EXPECT_NE(text.find("</ProductFilesInfo>\n"), std::string::npos);
  EXPECT_NE(command_lines.at(0).find(u"/l=1"), std::u16string::npos);
}

TEST_F(SystemInfoSaverTest, EndingsOfTheToolGiveTheirResults) {
  const struct {
    win32::DWORD exit_code;
    oru::result_t result;
    const char* trace;
  } cases[] = {
      {3, kUnspecified, "YRL exited with code 3"},
      {0xFFFFFFFE, kUnspecified, "YRL exited with code 4294967294"},
  };
  for (const auto& c : cases) {
    setting.tracer.ClearRecords();
    script.exit_code = c.exit_code;
    EXPECT_EQ(Save(), c.result);
    EXPECT_FALSE(std::filesystem::exists(root.File("out/sysinfo.txt")));
    EXPECT_FALSE(TemporaryLeft());
    const std::vector<std::string> failures = Texts(300);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], std::string("bl\t[SystemInfoSaverLogic]\t") + c.trace);
    EXPECT_NE(failures[1].find("(RunYrlAndWaitForCompletion(productExePath, productArguments, needToStop))"),
              std::string::npos);
  }
}

TEST_F(SystemInfoSaverTest, AStopEndsTheToolAtTheNextPoll) {
  script.runs_until_ended = true;
  std::atomic<int> asked{0};
  const oru::result_t result = SaveWhileAdvancing(
      [&] {
        ++asked;
        return true;
      },
      1000);
  EXPECT_EQ(result, kCancelled);
  EXPECT_EQ(asked.load(), 1);
  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].terminated);
  EXPECT_EQ(records[0].exit_code, 0xFFFFFFFFu);
  EXPECT_EQ(Texts(300).at(0), "bl\t[SystemInfoSaverLogic]\tYRL execution interrupted");
  EXPECT_FALSE(TemporaryLeft());
}

TEST_F(SystemInfoSaverTest, ThirtyMinutesEndTheTool) {
  script.runs_until_ended = true;
  oru::result_t result = 0;
  std::thread saver([&] { result = Save([] { return false; }); });
  started.get_future().wait();
  // Polls come every second and find no stop; the deadline ends it.
  for (int poll = 0; poll < 3; ++poll) {
    clock.AwaitPendingWaits(1);
    clock.Advance(1000);
  }
  clock.AwaitPendingWaits(1);
  clock.Advance(kSystemInfoToolTimeoutMs - 3000);
  saver.join();
  EXPECT_EQ(result, kTimeout);
  EXPECT_TRUE(win32::ProcessRecords().at(0).terminated);
  EXPECT_EQ(Texts(300).at(0), "bl\t[SystemInfoSaverLogic]\tYRL execution timeout occured");
}

TEST_F(SystemInfoSaverTest, AnExistingDestinationIsNotReplaced) {
  oru::test::WriteFileBytes(root.File("out/sysinfo.txt"), {'o', 'l', 'd'});
  const oru::result_t exists = oru::windows::ResultFromWin32Error(183);
  EXPECT_EQ(Save(), exists);
  EXPECT_EQ(ReadText(root.File("out/sysinfo.txt")), "old");
  EXPECT_FALSE(TemporaryLeft());
  const std::vector<std::string> failures = Texts(300);
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.back().rfind("bl\t[SystemInfoSaverLogic]\tFailed to rename YRL result from " + Narrow(Temp()), 0),
            0u)
      << failures.back();
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08x", static_cast<uint32_t>(exists));
  EXPECT_NE(failures.back().find("_~sysinfo.txt to " + Narrow(Destination()) + " : " + code + " ("), std::string::npos)
      << failures.back();
}

TEST_F(SystemInfoSaverTest, AToolThatCannotStartOrTempOrGuidFailures) {
  {
    win32::ScopedCallFailure failure("CreateProcessW", 2, 1);
    EXPECT_EQ(Save(), oru::windows::ResultFromWin32Error(2));
    EXPECT_NE(Texts(300).at(0).find(", system result code: 2"), std::string::npos) << Texts(300).at(0);
  }
  {
    win32::ScopedCallFailure failure("CoCreateGuid", 0x80004005, 1);
    EXPECT_THROW(Save(), oru::CheckResultFailedException);
  }
  {
    win32::ScopedCallFailure failure("GetTempPathW", 5, 1);
    EXPECT_THROW(Save(), oru::CheckResultFailedException);
  }
  EXPECT_TRUE(command_lines.empty());
}

}  // namespace
}  // namespace error_reporting
