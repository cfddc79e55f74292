// Drives the built program and module as the product runs them.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

struct RunResult {
  int exit_code;
  std::string out;
};

RunResult RunCommand(const std::string& command) {
  RunResult result{-1, {}};
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.out.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ZtrServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir = std::filesystem::temp_directory_path() /
               ("ztr-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_dir);
  }
  void TearDown() override { std::filesystem::remove_all(data_dir); }
  std::string Program() const { return BuildDir() + "/bin/ztr-service --data-dir " + data_dir.string(); }

  std::filesystem::path data_dir;
};

TEST_F(ZtrServiceTest, OnceLoadsAndUnloadsTheModule) {
  const RunResult run = RunCommand(Program() + " --once");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string module = std::filesystem::canonical(BuildDir() + "/lib/bl.so").string();
  const std::vector<std::string> expected = {
      "ztr-service: loaded " + module,
      "ztr-service: plug-in message 100 -> 1, error word 0, 85 kernel functions resolved, classes (43,34) (9,19) "
      "(9,2) registered",
      "ztr-service: oruGetObjectFactory(0x33f2eecd) -> 0x00000000 (No error)",
      "ztr-service: oruCanUnloadModule -> 1 (factory held)",
      "ztr-service: business-logic core (43,34) created, properties 0x23201000 -> 0x00000000 (No error), 0x23201001 "
      "-> 0x00000000 (No error)",
      "ztr-service: Start -> 0x00000000 (No error)",
      "ztr-service: start-up message 0x384e7d1c -> 0x00000000 (No error)",
      "ztr-service: start-up finished message 0x75a544a4 -> 0x00000000 (No error)",
      "ztr-service: OnStartDelayedTasks -> 0x00000000 (No error)",
      "ztr-service: delayed persistent services and tasks started",
      "ztr-service: shutdown event -> 1 sink(s)",
      "ztr-service: prepare-to-stop message 0xcdf441e7 -> 0x00000000 (No error)",
      "ztr-service: release message 0x3e82504e -> 0x00000000 (No error)",
      "ztr-service: Stop -> 0x00000000 (No error)",
      "ztr-service: DestroyAndFree -> 0x00000000 (No error)",
      "ztr-service: oruCanUnloadModule -> 0",
      "ztr-service: plug-in message 101 -> 1",
      "ztr-service: unloaded",
  };
  EXPECT_EQ(Lines(run.out), expected);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
}

TEST_F(ZtrServiceTest, UnknownClassIdIsNotImplemented) {
  const RunResult run = RunCommand(Program() + " --once --class-id 0x12345678");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "ztr-service: oruGetObjectFactory(0x12345678) -> 0x80000043 (Not implemented)");
  EXPECT_EQ(lines[3], "ztr-service: business-logic core (43,34) created, properties 0x23201000 -> 0x00000000 (No "
                      "error), 0x23201001 -> 0x00000000 (No error)");
}

TEST_F(ZtrServiceTest, OnceRunsTheStartUpStagesAndStopsTheCoreOnce) {
  std::filesystem::create_directories(data_dir);
  const std::filesystem::path traces = data_dir / "traces.txt";
  const RunResult run = RunCommand("{ " + Program() + " --once 2>" + traces.string() + "; }");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::string text;
  {
    FILE* file = std::fopen(traces.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) text.append(chunk.data(), n);
    std::fclose(file);
  }
  // In this order, each once.
  const std::vector<std::string> expected = {
      "[700] bl\t[BlConstruction]\tstartup: done",
      "[700] bl\t[BlConstruction]\tPrepareToStop",
      "[700] system message 0x2937151d/0xcde441e7",
      "[700] bl\t[BlConstruction]\tStartShutdown done.",
      "[700] blCore\tUnregister service locator",
      "[700] blCore\tBefore FreeUnusedServices",
      "[700] blCore\tBlCore::DestroyLogic finished",
  };
  const std::vector<std::string> lines = Lines(text);
  size_t at = 0;
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), line);
    EXPECT_NE(found, lines.end()) << "out of order: " << line;
    if (found != lines.end()) at = static_cast<size_t>(found - lines.begin());
  }
  // --once stops once op 41 was seen; the delayed start's closing line comes
  // from a pool thread after op 41 returns, so it is only known to follow the
  // start-up.
  const std::string delayed = "[700] bl\t[BlConstruction]\tAll delayed tasks have been started";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), delayed), 1);
  const auto startup = std::find(lines.begin(), lines.end(), expected.front());
  EXPECT_NE(std::find(startup, lines.end(), delayed), lines.end());
}

TEST_F(ZtrServiceTest, MissingModuleFailsWithTheLoadersMessage) {
  FILE* pipe = popen((Program() + " --once --module /nonexistent/bl.so 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 1024> chunk{};
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_NE(out.find("/nonexistent/bl.so"), std::string::npos) << out;
  EXPECT_NE(out.find("No such file"), std::string::npos) << out;
}

// Without --once the service runs until a stop signal, then stops the core
// once the same way.
TEST_F(ZtrServiceTest, SigtermStopsTheRunningService) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    std::filesystem::create_directories(data_dir);
    const std::string traces = (data_dir / "traces.txt").string();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string program = BuildDir() + "/bin/ztr-service";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(traces.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      close(out[0]);
      execl(program.c_str(), program.c_str(), "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> lines;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, reader) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
      if (line == "ztr-service: running; SIGINT or SIGTERM stops") kill(pid, signal_number);
    }
    std::fclose(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string stopped =
        std::string("ztr-service: stop signal ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stopped), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ztr-service: DestroyAndFree -> 0x00000000 (No error)"), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ztr-service: unloaded");

    std::string text;
    FILE* file = std::fopen(traces.c_str(), "r");
    ASSERT_NE(file, nullptr);
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    const auto trace_lines = Lines(text);
    EXPECT_EQ(std::count(trace_lines.begin(), trace_lines.end(), "[700] blCore\tBlCore::DestroyLogic finished"), 1);
    std::filesystem::remove_all(data_dir);
  }
}

TEST(ModuleExportsTest, OnlyTheFiveEntryPointsAreExported) {
  const std::string module = BuildDir() + "/lib/bl.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"oruGetObjectFactory", "oruCanUnloadModule", "GetTracer", "BelvokPluginMessageHandler",
                           "DllMain"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  using GetTracerFn = void* (*)();
  EXPECT_EQ(reinterpret_cast<GetTracerFn>(dlsym(handle, "GetTracer"))(), nullptr);
  dlclose(handle);

  // Every defined dynamic symbol of the module, but the linker's own.
  const RunResult nm = RunCommand("nm -D --defined-only --format=posix " + module);
  ASSERT_EQ(nm.exit_code, 0);
  std::set<std::string> exported;
  for (const std::string& line : Lines(nm.out)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty() && name[0] != '_') exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"BelvokPluginMessageHandler", "DllMain", "GetTracer",
                                             "oruCanUnloadModule", "oruGetObjectFactory"}));
}

}  // namespace
