// Drives the built program and module as the product runs them.
#include <dlfcn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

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
  EXPECT_EQ(lines[3], "ztr-service: oruCanUnloadModule -> 0");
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
