// What ztr-service runs, keeps and shares with other processes of its
// account is the account's alone: a module or library another account could
// have written is refused (66), a report database not its own too (74), the
// folders of named objects and pipes lie in the data folder and are refused
// when opened to others, and the files it makes there are 0600.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"

extern char** environ;

namespace {

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ServiceRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ServiceRun RunService(std::vector<std::string> args) {
  const oru::test::TempFolder logs;
  const std::string program = BuildDir() + "/bin/ztr-service";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.File("out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ServiceRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Read(logs.File("out"));
  run.err = Read(logs.File("err"));
  return run;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ServiceFilesTrustTest : public ::testing::Test {
 protected:
  ServiceFilesTrustTest() : m_base(std::filesystem::canonical(m_temp.path()).string()) {}
  // A product folder of our own: the module and the updater facade are
  // hard links to the build's (the module is large), the custom-build
  // module a copy of it. Empty where the build lies on another file system.
  std::string ProductFolder() {
    const std::string folder = m_base + "/product";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string lib = std::filesystem::canonical(BuildDir() + "/lib").string();
    for (const char* name : {"bl.so", "updater_facade.so"}) {
      if (::link((lib + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0) return std::string();
    }
    std::filesystem::copy_file(lib + "/cbi.so", folder + "/cbi.so");
    ::chmod((folder + "/cbi.so").c_str(), 0755);
    return folder;
  }

  oru::test::TempFolder m_temp;
  const std::string m_base;
  const std::string m_data = m_base + "/data";
};

TEST_F(ServiceFilesTrustTest, AModuleAnotherAccountCouldHaveWrittenIsRefusedBeforeAnythingIsMade) {
  const struct {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    const char* reason;
  } cases[] = {
      {"group-writable", 0775, 0755, "it is writable by its group (mode 0775)"},
      {"writable by others", 0666, 0755, "it is writable by others (mode 0666)"},
      {"in a shared folder", 0755, 01777, "its folder {folder} is writable by others (mode 1777)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused before it is loaded: any bytes will do.
    const std::string folder = m_base + "/product";
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/bl.so") << "not loaded";
    ::chmod((folder + "/bl.so").c_str(), c.file_mode);
    ::chmod(folder.c_str(), c.folder_mode);
    const ServiceRun run = RunService({"--once", "--data-dir", m_data, "--module", folder + "/bl.so"});
    EXPECT_EQ(run.exit_code, 66);
    std::string reason = c.reason;
    if (const size_t at = reason.find("{folder}"); at != std::string::npos) reason.replace(at, 8, folder);
    EXPECT_EQ(run.err, "ztr-service: refusing the module " + folder + "/bl.so: " + reason + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(m_data)) << "nothing made";
    ::chmod(folder.c_str(), 0755);
    std::filesystem::remove_all(folder);
  }
}

TEST_F(ServiceFilesTrustTest, ALibraryBesideTheModuleThatOthersCouldHaveWrittenIsNotLoadedAndTheRunExits66) {
  const std::string folder = ProductFolder();
  if (folder.empty()) GTEST_SKIP() << "the build lies on another file system";
  ::chmod((folder + "/cbi.so").c_str(), 0664);
  const ServiceRun run = RunService({"--once", "--data-dir", m_data, "--module", folder + "/bl.so"});
  EXPECT_EQ(run.exit_code, 66) << run.err;
  const std::string why = folder + "/cbi.so: it is writable by its group (mode 0664)";
  EXPECT_TRUE(Holds(run.err, "[300] ztr-service\trefusing the library " + why + "\n")) << run.err;
  EXPECT_TRUE(Holds(run.err, "ztr-service: refused to load untrusted libraries: " + why)) << run.err;
  EXPECT_TRUE(Holds(run.out, "ztr-service: unloaded")) << "the run itself went on: " << run.out;

  // The same folder with the library made the account's own runs clean.
  ::chmod((folder + "/cbi.so").c_str(), 0755);
  const ServiceRun again = RunService({"--once", "--data-dir", m_data, "--module", folder + "/bl.so"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(Holds(again.err, "refusing the library"));
}

TEST_F(ServiceFilesTrustTest, AForeignReportDatabaseIsRefusedUntouchedWith74) {
  std::filesystem::create_directory(m_data);
  ::chmod(m_data.c_str(), 0700);
  std::ofstream(m_data + "/reports.db", std::ios::binary) << std::string(4096, 'x');
  const std::string before = Read(m_data + "/reports.db");
  const ServiceRun run = RunService({"--once", "--data-dir", m_data});
  EXPECT_EQ(run.exit_code, 74);
  EXPECT_TRUE(Holds(run.err, "ztr-service: cannot open the report database in " + m_data +
                                 ": reports.db is not a SQLite database\n"))
      << run.err;
  EXPECT_EQ(Read(m_data + "/reports.db"), before);
}

TEST_F(ServiceFilesTrustTest, WhatTheServiceMakesInTheDataFolderIsTheAccountsAloneWhateverTheUmask) {
  const mode_t previous = ::umask(002);
  const ServiceRun run = RunService({"--once", "--data-dir", m_data});
  ::umask(previous);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_data)) {
    struct stat st{};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISSOCK(st.st_mode)) continue;
    ++files;
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " has mode " << std::oct << (st.st_mode & 07777);
    EXPECT_FALSE(S_ISLNK(st.st_mode)) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

TEST_F(ServiceFilesTrustTest, NamedObjectsLieInTheDataFolderAndAFolderOpenToOthersIsRefusedAndNamed) {
  std::filesystem::create_directory(m_data);
  ::chmod(m_data.c_str(), 0700);
  std::filesystem::create_directory(m_data + "/objects");
  ::chmod((m_data + "/objects").c_str(), 0777);
  const ServiceRun run = RunService({"--once", "--data-dir", m_data});
  EXPECT_TRUE(Holds(run.err, "[300] ztr-service\trefusing the folder " + m_data +
                                 "/objects for named objects: it is open to group or others (mode 0777)\n"))
      << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(m_data + "/objects"));
}

}  // namespace
