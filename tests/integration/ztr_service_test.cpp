// Drives the built program and module as the product runs them.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/framework/logic_registration.h"
#include "doubles/older_installation.h"
#include "doubles/refused_databases.h"
#include "doubles/temp_folder.h"
#include "product/production_logics.h"
#include "win32/files/pending_file_operations.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/registry/sqlite_registry_store.h"

extern char** environ;

namespace {

// The folder of the built tree, in which the program lies at bin/ztr-service and the module at
// lib/bl.so. Without ZTR_BUILD_DIR it is the current folder, so the paths made from it are then
// relative.
std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

struct RunResult {
  int exit_code;
  std::string out;
};

// The command goes through a shell, and the redirection is added at its end. A caller that wants
// the error output therefore sends it somewhere itself inside braces: with { program 2>traces; }
// the added 2>/dev/null applies to the group, while the program's own redirection to the file
// stays in force.
RunResult RunCommand(const std::string& command) {
  RunResult result{-1, {}};
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  // The output is drained to its end before pclose. A command with more to say than a pipe holds
  // would otherwise wait for a reader while the test waited for the command.
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.out.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Newlines are dropped and a final one opens no further entry: "a\nb\n" gives a and b. An empty
// text gives an empty vector, so back() or an index needs a text with at least one line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool Has(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// A folder the program accepts as its data folder, whatever the umask.
void MakePrivateFolder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  // The option replace sets exactly rwx for the owner and clears the rest, also on a folder that
  // was already there. A folder open to writing by its group or by others is refused by the
  // program.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// lstat looks at a link itself and not at what it points to. The mask keeps the sticky bit beside
// the permission bits, so a shared folder reads as 01777; a path that does not exist gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// exit_code stays -1 when the program could not be spawned or waited for, and is also -1 when a
// signal ended it.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// ztr-service with `args`, its stdout and stderr in files of a folder of
// its own. With `pending`, those signals are sent while the program holds
// them blocked from its first instruction (it starts with them in its
// mask), so that they wait for the program to take them.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<int>& pending = {}) {
  // The logs lie outside the data folder, which lets a test check that a refused folder stayed
  // empty. Both files are read into the result while this object still lives.
  const oru::test::TempFolder logs;
  const std::string program = BuildDir() + "/bin/ztr-service";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The files are opened in the child, before the program itself starts. Because they are files
  // and not pipes, the program can write as much as it likes with no reader, and the parent can go
  // straight to waitpid.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.File("out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t blocked;
  sigemptyset(&blocked);
  // All four stop signals are blocked together, although a test may send just one of them. The
  // mask takes effect through the POSIX_SPAWN_SETSIGMASK flag below; without pending signals the
  // flag is not set and the program inherits the mask of the test process.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal_number);
  if (!pending.empty()) {
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  std::vector<std::string> all = {program};
  // A run reads its progress lines (level 700) unless the test asks another
  // level after this one.
  if (std::find(args.begin(), args.end(), "--once") != args.end()) all.insert(all.end(), {"--trace-level", "700"});
  // The caller's arguments come last, so their --trace-level overrides the one added above: --once
  // --trace-level 800 becomes --trace-level 700 --once --trace-level 800, and the run traces at
  // 800. Without --once nothing is added, which leaves the command lines of the usage tests
  // exactly as they are written.
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return run;
  // The signals find the program with its mask already in place, so they stay pending; unblocked,
  // the default action of any of the four would end it before it could set up its own handling.
  for (const int signal_number : pending) ::kill(pid, signal_number);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(logs.File("out"));
  run.err = ReadFile(logs.File("err"));
  return run;
}

// ztr-service running as a service over `data_dir`: its stdout read line by
// line, its traces in `traces`.
class RunningService {
 public:
  // When the pipe or the spawn fails, m_pid is -1, so a test checks pid() before it goes on. The
  // standard output comes through a pipe because the test has to follow it while the service runs;
  // the traces go to a file that is read afterwards.
  RunningService(const std::string& data_dir, const std::string& traces) {
    int out[2];
    // Both ends are closed on exec, and dup2 gives the child a standard output without that flag.
    // The child therefore keeps no stray copy of either end.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string program = BuildDir() + "/bin/ztr-service";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, traces.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {program, "--data-dir", data_dir, "--trace-level", "700"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    // The parent's copy of the write end is closed next. While it stayed open, reading would not
    // reach the end of the output after the service had exited, and Finish would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = ::fdopen(out[0], "r");
  }
  // Covers a test that an ASSERT ended early: a service still running is killed and reaped. After
  // a completed Finish m_pid is -1, and no signal goes to a number that the system may have given
  // to another process.
  ~RunningService() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Finish();
    }
    if (m_out != nullptr) std::fclose(m_out);
  }

  pid_t pid() const { return m_pid; }
  // Reads lines until `line` (true) or the end of the output (false).
  bool WaitFor(const std::string& line) {
    // Lines are consumed as they are read, and WaitFor does not look back at those already in
    // m_lines, so waits have to come in the order of the output. There is no time limit; the end
    // of the output is what ends a wait for a line that does not come.
    char buffer[1024];
    while (m_out != nullptr && std::fgets(buffer, sizeof buffer, m_out) != nullptr) {
      std::string text(buffer);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      m_lines.push_back(text);
      if (text == line) return true;
    }
    return false;
  }
  // Reads the rest of the output and answers the exit status.
  int Finish() {
    WaitFor("\n");  // no line is a newline: to the end
    int status = 0;
    // The answer is the raw status of waitpid, to be taken apart with WIFEXITED, WEXITSTATUS or
    // WTERMSIG. It is -1 when there is no child left to wait for, as on a second call.
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return status;
  }
  const std::vector<std::string>& lines() const { return m_lines; }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  std::vector<std::string> m_lines;
};

// The core's start-up and stop sequences as its traces show them, in order.
const std::vector<std::string>& StartAndStopLines() {
  static const std::vector<std::string> lines = {
      "[700] bl\t[BlConstruction]\tstartup: done",
      "[700] bl\t[BlConstruction]\tPrepareToStop",
      "[700] system message 0x2937151d/0xcde441e7",
      "[700] bl\t[BlConstruction]\tStartShutdown done.",
      "[700] blCore\tUnregister service locator",
      "[700] blCore\tBefore FreeUnusedServices",
      "[700] blCore\tBlCore::DestroyLogic finished",
  };
  return lines;
}

// Each line of the sequences once, in their order.
void ExpectStartAndStopOnceInOrder(const std::vector<std::string>& lines) {
  // This is the index of the last line found, and the search for the next one starts there: after
  // a hit at 12, a line that stands at 9 alone is reported as out of order. A missing line leaves
  // the index where it was, so one absence does not make the later lines fail as well.
  size_t at = 0;
  for (const std::string& line : StartAndStopLines()) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), line);
    EXPECT_NE(found, lines.end()) << "out of order: " << line;
    if (found != lines.end()) at = static_cast<size_t>(found - lines.begin());
  }
}

constexpr const char* kRunningLine = "ztr-service: running; SIGINT, SIGTERM, SIGHUP or SIGQUIT stops";

class ZtrServiceTest : public ::testing::Test {
 protected:
  // The process id and the name of the test keep the folders of parallel runs apart, as in
  // ztr-test-4711-OnceLoadsAndUnloadsTheModule. Leftovers are removed, but the folder is not made
  // here: some tests leave that to the program, and those that need a file in it beforehand make
  // it themselves.
  void SetUp() override {
    data_dir = std::filesystem::temp_directory_path() /
               ("ztr-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_dir);
  }
  void TearDown() override { std::filesystem::remove_all(data_dir); }
  // At the progress level (700), which the tests read, unless they ask another after it.
  std::string Program() const {
    return BuildDir() + "/bin/ztr-service --data-dir " + data_dir.string() + " --trace-level 700";
  }

  std::filesystem::path data_dir;
};

TEST_F(ZtrServiceTest, OnceLoadsAndUnloadsTheModule) {
  const RunResult run = RunCommand(Program() + " --once");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string module = std::filesystem::canonical(BuildDir() + "/lib/bl.so").string();
  // The standard output is compared as a whole, so an additional line, a missing one or a changed
  // order fails the test. Traces do not appear in it, because they go to the error output, which
  // RunCommand discards.
  const std::vector<std::string> expected = {
      "ztr-service: loaded " + module,
      "ztr-service: plug-in message 100 -> 1, error word 0, 85 kernel functions resolved, classes (43,34) (9,19) "
      "(9,2) registered",
      "ztr-service: oruGetObjectFactory(0x33f2eecd) -> 0x00000000 (No error)",
      "ztr-service: oruCanUnloadModule -> 1 (not now) while the factory is held",
      "ztr-service: business-logic core (43,34) created, properties 0x23201000 -> 0x00000000 (No error), 0x23201001 "
      "-> 0x00000000 (No error)",
      "ztr-service: Start -> 0x00000000 (No error)",
      "ztr-service: settings of \"Product\" -> 0x00000000 (No error)",
      "ztr-service: start-up message 0x384e7d1c -> 0x00000000 (No error)",
      "ztr-service: start-up finished message 0x75a544a4 -> 0x00000000 (No error)",
      "ztr-service: OnStartDelayedTasks -> 0x00000000 (No error)",
      "ztr-service: delayed persistent services and tasks started",
      // the life cycle, the portal client, memman, the cloud-network client's network notice and
      // the two power modes (tasks paused in hibernation, connected standby); checked below
      "ztr-service: shutdown event -> 9 sink(s)",
      "ztr-service: prepare-to-stop message 0xcdf441e7 -> 0x00000000 (No error)",
      "ztr-service: release message 0x3e82504e -> 0x00000000 (No error)",
      "ztr-service: Stop -> 0x00000000 (No error)",
      "ztr-service: DestroyAndFree -> 0x00000000 (No error)",
      "ztr-service: oruCanUnloadModule -> 0 (may unload)",
      "ztr-service: plug-in message 101 -> 1",
      "ztr-service: unloaded",
  };
  std::vector<std::string> lines = Lines(run.out);
  // Logics that subscribe on the delayed start-up (the wireless information provider among them) may
  // still be at it on the thread pool when --once stops: the nine above and any of those that are in.
  const std::string prefix = "ztr-service: shutdown event -> ";
  // A count of nine or more is written back as nine so that the comparison below can be exact: "11
  // sink(s)" becomes "9 sink(s)". With 8 the line is left alone, and the comparison fails along
  // with the check here. atoi stops at the blank after the digits.
  for (std::string& line : lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    const int sinks = std::atoi(line.c_str() + prefix.size());
    EXPECT_GE(sinks, 9) << line;
    if (sinks >= 9) line = prefix + "9 sink(s)";
  }
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
}

// `cmake --install` lays the program, the module and what the module loads
// beside it out as the program expects, with a systemd user unit that names
// the installed program; the installed program runs from there.
TEST_F(ZtrServiceTest, InstalledIntoAPrefixItRunsFromThereAndItsUnitNamesIt) {
  const oru::test::TempFolder prefix;
  const RunResult install =
      RunCommand(std::string(ZTR_CMAKE_COMMAND) + " --install " + BuildDir() + " --prefix " + prefix.path());
  ASSERT_EQ(install.exit_code, 0) << install.out;
  for (const char* file : {"bin/ztr-service", "lib/ztr/bl.so", "lib/ztr/libztr_win32.so", "lib/ztr/cbi.so",
                           "lib/ztr/updater_facade.so", "lib/systemd/user/ztr-service.service"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.File(file))) << file;
  }
  const std::vector<std::string> unit = Lines(ReadFile(prefix.File("lib/systemd/user/ztr-service.service")));
  EXPECT_EQ(Count(unit, "Type=notify"), 1u);
  EXPECT_EQ(Count(unit, "ExecStart=" + prefix.File("bin/ztr-service")), 1u);
  MakePrivateFolder(data_dir);
  // The installed program is started by its own path instead of through Program(), which names the
  // build folder. The check on the loaded line then shows that it took lib/ztr/bl.so of the prefix
  // and not the module of the build tree.
  const RunResult run = RunCommand(prefix.File("bin/ztr-service") + " --once --data-dir " + data_dir.string());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(Count(lines, "ztr-service: loaded " + std::filesystem::canonical(prefix.File("lib/ztr/bl.so")).string()),
            1u)
      << run.out;
  EXPECT_EQ(Count(lines, "ztr-service: unloaded"), 1u) << run.out;
}

// Under systemd (Type=notify) the service says READY=1 once it runs and
// STOPPING=1 when a stop signal comes.
TEST_F(ZtrServiceTest, ItTellsSystemdWhenItRunsAndWhenItStops) {
  MakePrivateFolder(data_dir);
  const std::string socket_path = (data_dir / "notify").string();
  // The socket is bound before the service is spawned, since the service's notice needs an
  // existing address to go to.
  const int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A datagram socket keeps messages apart, so one recv gives one whole notice. Trouble comes back
  // as a text in parentheses, which makes the comparison in the test fail with something readable.
  const auto receive = [&] {
    pollfd ready{receiver, POLLIN, 0};
    // A bound for a fault only: the message comes as the service runs.
    if (::poll(&ready, 1, 60000) != 1) return std::string("(nothing)");
    char buffer[256];
    const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(error)");
  };
  ::setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
  // The spawn takes the environment as it stands when the constructor runs. The variable is
  // therefore set just before and removed right after, and processes that later tests start do not
  // inherit it.
  RunningService service(data_dir.string(), (data_dir / "traces.txt").string());
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(service.pid(), 0);
  ASSERT_TRUE(service.WaitFor(kRunningLine));
  EXPECT_EQ(receive(), "READY=1");
  ::kill(service.pid(), SIGTERM);
  const int status = service.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(receive(), "STOPPING=1");
  ::close(receiver);
}

// When its streams are the journal's (JOURNAL_STREAM names them), each line
// carries its priority: "<3>" errors, "<4>" warnings, "<6>" progress.
TEST_F(ZtrServiceTest, LinesToTheJournalCarryTheirPriority) {
  MakePrivateFolder(data_dir);
  const std::string journal = (data_dir / "journal.txt").string();
  // The file has to exist before the run: its device and inode numbers form the value of
  // JOURNAL_STREAM, as 2049:77 for inode 77 on device 2049. The run then appends to it, so it
  // stays the same file and the numbers keep matching.
  std::ofstream(journal).close();
  struct stat info {};
  ASSERT_EQ(::stat(journal.c_str(), &info), 0);
  const std::string stream =
      std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" + std::to_string(info.st_ino);
  // The output and the error output both go to the file, and the assignment in front applies to
  // this one command. Because of the braces, the redirection that RunCommand adds does not replace
  // the ones inside.
  const RunResult run =
      RunCommand("{ JOURNAL_STREAM=" + stream + " " + Program() + " --once >>" + journal + " 2>&1; }");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(ReadFile(journal));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // The length test comes first, so the characters at 0, 1 and 2 exist when they are compared.
    // "<6>ztr-service: unloaded" passes, while the same line without its prefix fails at the first
    // character.
    const bool prefixed = line.size() > 3 && line[0] == '<' && line[2] == '>' && std::strchr("3467", line[1]);
    EXPECT_TRUE(prefixed) << line;
    if (line.rfind("<6>[", 0) == 0) {
      EXPECT_EQ(line.rfind("<6>[700] ", 0), 0u) << line;
    }
  }
  EXPECT_EQ(Count(lines, "<6>ztr-service: unloaded"), 1u);
  EXPECT_TRUE(Has(lines, "<6>[700] "));
  EXPECT_EQ(Count(lines, "<6>[700] blCore\tBlCore::DestroyLogic finished"), 1u);
}

// A class id the module does not offer is a failed step; the run goes on.
TEST_F(ZtrServiceTest, UnknownClassIdIsNotImplementedAndFailsTheRun) {
  const RunResult run = RunCommand(Program() + " --once --class-id 0x12345678");
  EXPECT_EQ(run.exit_code, 70) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "ztr-service: oruGetObjectFactory(0x12345678) -> 0x80000043 (Not implemented)");
  EXPECT_EQ(lines[3], "ztr-service: business-logic core (43,34) created, properties 0x23201000 -> 0x00000000 (No "
                      "error), 0x23201001 -> 0x00000000 (No error)");
}

TEST_F(ZtrServiceTest, OnceRunsTheStartUpStagesAndStopsTheCoreOnce) {
  MakePrivateFolder(data_dir);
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
  const std::vector<std::string> lines = Lines(text);
  ExpectStartAndStopOnceInOrder(lines);
  const std::vector<std::string>& expected = StartAndStopLines();
  // --once stops once op 41 was seen; the delayed start's closing line comes
  // from a pool thread after op 41 returns, so it is only known to follow the
  // start-up.
  const std::string delayed = "[700] bl\t[BlConstruction]\tAll delayed tasks have been started";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), delayed), 1);
  // The search for the delayed line begins at the start-up line, so one that came earlier would
  // not be found. If the start-up line itself is absent, the range is empty and the check fails
  // too.
  const auto startup = std::find(lines.begin(), lines.end(), expected.front());
  EXPECT_NE(std::find(startup, lines.end(), delayed), lines.end());
}

// The level-300 lines a run over a fresh folder may give on a machine
// without a network, each with why; any other is a fault.
struct ExpectedFailureLine {
  const char* part;  // the line holds this text (after "[300] ")
  bool whole;        // the line is exactly that text
  const char* reason;
};
constexpr const char* kNoBases =
    "the bases, with the updatable settings, are downloaded by the first update, which a fresh machine without a "
    "network never gets";
constexpr const char* kNoNetwork = "the product's servers do not resolve without a network";
constexpr const char* kWithNetwork =
    "on a machine with a network the detection traces what the name resolved to, or that no connection was "
    "let through, at the same level";
// A row with whole set to true allows exactly one text. With false the text may stand anywhere in
// the line, which suits lines with a part that differs between runs or machines, such as a host
// name. A new row for a line that does not vary should take true, so that it excuses nothing else.
constexpr ExpectedFailureLine kFreshMachineFailureLines[] = {
    {"agr_mgr\t[persistent_data.cpp:95] ReadDataFromNode. GetNode failed: 0x80010102 (File not found)", true,
     "a fresh folder holds no agreements data yet"},
    {"bl\t[UpdatableBaseLogic]\tUpdatableBaseLogic::OnStartup: CheckResultFailedException - Base file ", false,
     kNoBases},
    {"bl\t[BasesHealthMonitor]\tCheck failed: GetSettingsStorage(config) (ORU_SUCCEEDED(_result)), result = "
     "0x80000072 (Unknown exception) at line 193",
     true, kNoBases},
    // The empty text of the failed check that the line above reports.
    {"bl\t[BasesHealthMonitor]\t", true, kNoBases},
    {"bl\t[ApplicationVerifierController]\tzad_platform/src/bl_lib/logic/application_verifier_controller:61("
     "GetSettingsStorage(config)),(ORU_SUCCEEDED(_result)) failed: result = 0x80000072 (Unknown exception)",
     true, kNoBases},
    {"bl\t[ApplicationVerifierController]\t", true, kNoBases},
    {"bl\t[HostFileController]\tCheckResultFailedException - 0x80010102 (File not found). At "
     "bl_lib/logic/host_file_controller(93)",
     true, "the update configuration, which names the product's sites, comes with the first update"},
    {"bl\t[NetDetectLogic]\tndet\tFailed to ResolveHost 0x80010102", true, kNoNetwork},
    {"bl\t[NetDetectLogic]\tndet\tCan't resolve www.morvanelab.", false, kNoNetwork},
    // Where the machine running the test has a network after all, the
    // detection says so at the same level.
    {"bl\t[NetDetectLogic]\tndet\tDnsClient returns ", false, kWithNetwork},
    {"bl\t[NetDetectLogic]\tndet\tResolveHost returned empty list", true, kWithNetwork},
    {"bl\t[NetDetectLogic]\tndet\tTCP connection failed", true, kWithNetwork},
    {"bl\t[VpnBundleSettingsProvider]\tGetInterfaceException - 0x80000001 (Interface not supported): iid:261fe434. "
     "At _pdk/include/oru/rtl/objclient(113)",
     true, "nothing gives the standalone bundle storage 0x261FE434: the product runs without a base product"},
    {"zad_platform/src/product_update/product_update:1043(key.GetUint(\"ErrorCategory\", errCat)),"
     "(ORU_SUCCEEDED(_result)) failed: result = 0x80010102 (File not found)",
     true, "no product update has failed yet, so no error category is stored"},
    {"zad_platform/src/product_update/product_update_detail:224(GetRegStorage(KeyPath(), storage, false)),"
     "(ORU_SUCCEEDED(_result)) failed: result = 0x80010102 (File not found)",
     true, "no product update has been offered yet, so its registry key is not there"},
    {"bl\t[ProductUpdate]\tFailed to subscribe events iid:66c0fc6a, error = 0x80000001", true,
     "the postponed configuration import is not part of this product"},
    {"bl\t[ProductUpdate]\tFailed to subscribe events iid:2000cb96, error = 0x80000001", true,
     "the settings-upgrade notifications are not part of this product"},
    {"bl\t[MachineIdService]\tInvalid GUID.", true,
     "the first machine id check on a fresh folder finds no identifier stored yet; a later check stores it"},
    {"bl\t[stat]\tFailed to init file path coder, err = 0x80000001", true,
     "the host gives no file path coder; statistics are sent without coded paths"},
    {"bl\t[stat]\tFailed to init module MD5 hash provider, err = 0x80000001", true,
     "the host gives no module hash provider; statistics are sent without module hashes"},
};

// The line must begin with "[300] ", which the caller has checked; substr takes those six
// characters off without looking at them. Null means that no row explains the line, and the caller
// reports it as unexpected.
const ExpectedFailureLine* FindExpectedFailureLine(const std::string& line) {
  const std::string text = line.substr(std::string("[300] ").size());
  for (const ExpectedFailureLine& row : kFreshMachineFailureLines) {
    if (row.whole ? text == row.part : text.find(row.part) != std::string::npos) return &row;
  }
  return nullptr;
}

// Over a fresh folder and again over the same one: every logic of the
// production tables is created, the core starts up and stops once, and
// nothing fails but what a fresh machine without a network explains.
TEST_F(ZtrServiceTest, TwoOnceRunsOverOneFreshFolderCreateEveryLogicAndStopOnce) {
  // The class ids are taken from the production tables themselves, so a logic added to either
  // table is expected here without a change to the test.
  std::vector<uint32_t> listed;
  const bl_lib::RegistrationTables& tables = bl_lib::ProductionTables();
  for (const auto& table : {tables.ordinary, tables.service}) {
    for (const product_platform::LogicRegistration* record : table) listed.push_back(record->clsid);
  }
  ASSERT_FALSE(listed.empty());
  for (const char* run_name : {"fresh folder", "same folder again"}) {
    SCOPED_TRACE(run_name);
    // The lines about created logics come at level 800, above the 700 that RunProgram adds.
    const ProgramRun run = RunProgram({"--once", "--data-dir", data_dir.string(), "--trace-level", "800"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(Lines(run.out).back(), "ztr-service: unloaded");
    const std::vector<std::string> lines = Lines(run.err);
    for (const uint32_t clsid : listed) {
      char id[16];
      std::snprintf(id, sizeof id, "%08x", clsid);
      const std::string created = std::string("(clsid:") + id + ", address: ";
      const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("[800] factory_container\tCreated logic ", 0) == 0 && l.find(created) != std::string::npos;
      });
      EXPECT_TRUE(found) << "not created: 0x" << id;
    }
    ExpectStartAndStopOnceInOrder(lines);
    for (const std::string& line : lines) {
      if (line.rfind("[300] ", 0) != 0) continue;
      EXPECT_NE(FindExpectedFailureLine(line), nullptr) << "unexpected: " << line;
    }
  }
}

// The host's updater offers its run events, so what updated components ask
// for reaches the product; the sinks are gone again before the unload.
TEST_F(ZtrServiceTest, TheUpdatersRunEventsAreHeardAndLetGoBeforeTheUnload) {
  MakePrivateFolder(data_dir);
  const std::filesystem::path traces = data_dir / "traces.txt";
  const RunResult run = RunCommand("{ " + Program() + " --once --trace-level 800 2>" + traces.string() + "; }");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("ztr-service: oruCanUnloadModule -> 0 (may unload)"), std::string::npos) << run.out;
  std::string text;
  {
    FILE* file = std::fopen(traces.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) text.append(chunk.data(), n);
    std::fclose(file);
  }
  const std::vector<std::string> lines = Lines(text);
  for (const std::string& line :
       {std::string("[800] bl\t[RebootAfterUpdate]\tSubscribed to eventsIid iid:d88596da, subscriptionIid iid:932d78d5"),
        std::string("[800] bl\t[RebootAfterUpdate]\tUnsubscribe from eventsIid iid:d88596da, subscriptionIid iid:932d78d5")}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
}

TEST_F(ZtrServiceTest, FilesListedUnderAnEarlierBootGoAtTheStart) {
  // The run meets three cases: old.tmp is to be deleted, rollback.js is to become product.js, and
  // current.tmp is to stay.
  std::filesystem::create_directories(data_dir / "app");
  for (const char* name : {"old.tmp", "current.tmp", "rollback.js"}) {
    std::fclose(std::fopen((data_dir / "app" / name).c_str(), "w"));
  }
  {
    auto registry = win32::SqliteRegistry::Open(data_dir.string());
    ASSERT_NE(registry, nullptr);
    win32::SqliteRegistryStore store(registry);
    win32::ScopedRegistryStoreOverride override_store(store);
    {
      // While this object lives, entries are listed as though the machine had been started at
      // another time. Both calls inside must stay within its scope; the entry for current.tmp is
      // made after it and carries the present boot.
      win32::ScopedBootId earlier(u"an earlier boot");
      ASSERT_EQ(win32::ListForDeletionAtBoot(oru::test::Widen((data_dir / "app" / "old.tmp").string()).c_str()), 0u);
      ASSERT_EQ(win32::ListForMoveAtBoot(oru::test::Widen((data_dir / "app" / "rollback.js").string()).c_str(),
                                         oru::test::Widen((data_dir / "app" / "product.js").string()).c_str()),
                0u);
    }
    // Listed under this very boot: it stays for the next one.
    ASSERT_EQ(win32::ListForDeletionAtBoot(oru::test::Widen((data_dir / "app" / "current.tmp").string()).c_str()),
              0u);
  }
  const RunResult run = RunCommand(Program() + " --once");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // Two operations, the deletion and the move. The entry for current.tmp belongs to this boot and
  // is not counted.
  EXPECT_EQ(lines[0], "ztr-service: 2 file operation(s) listed for the boot done");
  EXPECT_FALSE(std::filesystem::exists(data_dir / "app" / "old.tmp"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "app" / "rollback.js"));
  EXPECT_TRUE(std::filesystem::exists(data_dir / "app" / "product.js"));
  EXPECT_TRUE(std::filesystem::exists(data_dir / "app" / "current.tmp"));
  // A second run in the same boot opens with the loaded line instead of a count of file
  // operations: the two finished entries are gone, and the third is still not due.
  const RunResult again = RunCommand(Program() + " --once");
  EXPECT_NE(Lines(again.out).at(0).find("ztr-service: loaded "), std::string::npos) << again.out;
  EXPECT_TRUE(std::filesystem::exists(data_dir / "app" / "current.tmp"));
}

TEST_F(ZtrServiceTest, MissingModuleFailsWithTheLoadersMessage) {
  // RunCommand would add 2>/dev/null after the 2>&1, and the later redirection would win; the
  // error output, which this test reads too, would be lost.
  FILE* pipe = popen((Program() + " --once --module /nonexistent/bl.so 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 1024> chunk{};
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 66) << status;
  EXPECT_NE(out.find("/nonexistent/bl.so"), std::string::npos) << out;
  EXPECT_NE(out.find("No such file"), std::string::npos) << out;
}

// Without --once the service runs until a stop signal, then stops the core
// once the same way, whichever of the four it is.
TEST_F(ZtrServiceTest, EachStopSignalStopsTheRunningService) {
  // Every signal gets a service and an emptied folder of its own, since the folder is removed at
  // the end of the pass; the traces and output counted below then belong to one run.
  for (const auto& [signal_number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                            std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
    SCOPED_TRACE(name);
    MakePrivateFolder(data_dir);
    const std::string traces = (data_dir / "traces.txt").string();
    RunningService service(data_dir.string(), traces);
    ASSERT_GT(service.pid(), 0);
    // Once this line is out the service is past its start-up, so the signal meets the running
    // state and not the start-up that the next test covers.
    ASSERT_TRUE(service.WaitFor(kRunningLine));
    ::kill(service.pid(), signal_number);
    const int status = service.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto& lines = service.lines();
    EXPECT_EQ(Count(lines, std::string("ztr-service: stop signal ") + name), 1u);
    EXPECT_EQ(Count(lines, "ztr-service: DestroyAndFree -> 0x00000000 (No error)"), 1u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ztr-service: unloaded");
    EXPECT_EQ(Count(Lines(ReadFile(traces)), "[700] blCore\tBlCore::DestroyLogic finished"), 1u);
    std::filesystem::remove_all(data_dir);
  }
}

// A signal that comes during a --once start-up ends it at the next stage,
// through the one stop sequence; more signals change nothing. The signals
// are sent before the program runs, held by its mask until the first stage
// boundary, after the core's Start.
TEST_F(ZtrServiceTest, SignalsDuringTheOnceStartUpStopItAtTheNextStageOnce) {
  for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGTERM, SIGHUP, SIGQUIT, SIGINT}}) {
    SCOPED_TRACE(signals.size());
    const ProgramRun run = RunProgram({"--once", "--data-dir", data_dir.string()}, signals);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    size_t stop_lines = 0;
    for (const char* name : {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"}) {
      // With four signals pending it is not fixed here which one the program takes first, so the
      // names are added up and the sum has to be 1. The name itself is checked in the pass that
      // sends SIGTERM alone.
      stop_lines += Count(lines, std::string("ztr-service: stop signal ") + name);
    }
    EXPECT_EQ(stop_lines, 1u) << run.out;
    if (signals.size() == 1) {
      EXPECT_EQ(Count(lines, "ztr-service: stop signal SIGTERM"), 1u) << run.out;
    }
    const auto stop = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("ztr-service: stop signal ", 0) == 0; });
    ASSERT_NE(stop, lines.end());
    EXPECT_EQ(*(stop - 1), "ztr-service: Start -> 0x00000000 (No error)");
    EXPECT_FALSE(Has(lines, "ztr-service: start-up message")) << run.out;
    EXPECT_FALSE(Has(lines, "ztr-service: delayed persistent")) << run.out;
    EXPECT_EQ(Count(lines, "ztr-service: DestroyAndFree -> 0x00000000 (No error)"), 1u);
    EXPECT_EQ(lines.back(), "ztr-service: unloaded");
    EXPECT_EQ(Count(Lines(run.err), "[700] blCore\tBlCore::DestroyLogic finished"), 1u) << run.err;
    std::filesystem::remove_all(data_dir);
  }
}

TEST_F(ZtrServiceTest, ASecondInstanceOverTheFolderIsRefusedWhileTheFirstRuns) {
  MakePrivateFolder(data_dir);
  const std::string folder = std::filesystem::canonical(data_dir).string();
  {
    RunningService first(data_dir.string(), (data_dir / "traces.txt").string());
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.WaitFor(kRunningLine));
    // The first service still runs here, because its object lives until the end of the block. The
    // second must give up before it prints anything on its standard output.
    const ProgramRun second = RunProgram({"--once", "--data-dir", data_dir.string()});
    EXPECT_EQ(second.exit_code, 75);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "ztr-service: the data folder " + folder + " is in use by another ztr-service (pid " +
                              std::to_string(first.pid()) + ")\n");
    // The first runs on, and stops as it would.
    ::kill(first.pid(), SIGTERM);
    const int status = first.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(first.lines().back(), "ztr-service: unloaded");
  }
  const ProgramRun next = RunProgram({"--once", "--data-dir", data_dir.string()});
  EXPECT_EQ(next.exit_code, 0) << next.err;
}

// The operator's caps in the registry: one set takes effect (a second
// connection to ui.sock is refused), one out of its range keeps its default.
TEST_F(ZtrServiceTest, TheCapsSetInTheRegistryTakeEffectAndABadOneKeepsItsDefault) {
  MakePrivateFolder(data_dir);
  {
    auto registry = win32::SqliteRegistry::Open(data_dir.string());
    ASSERT_NE(registry, nullptr);
    win32::SqliteRegistryStore store(registry);
    const uint32_t one = 1;
    const uint32_t zero = 0;
    const std::u16string key = u"Software\\MorvaneLab\\ZTR21.3\\host\\Limits";
    // A REG_DWORD is stored here as its four bytes in the machine's own order, so the value 1 is
    // 01 00 00 00 on a little-endian machine.
    const auto bytes = [](const uint32_t& v) {
      return std::vector<win32::BYTE>(reinterpret_cast<const win32::BYTE*>(&v),
                                      reinterpret_cast<const win32::BYTE*>(&v) + 4);
    };
    ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, key, u"UiConnections", win32::REG_DWORD, bytes(one)), 0);
    ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, key, u"UiServingThreads", win32::REG_DWORD, bytes(zero)), 0);
  }
  const std::string traces = (data_dir / "traces.txt").string();
  RunningService service(data_dir.string(), traces);
  ASSERT_GT(service.pid(), 0);
  ASSERT_TRUE(service.WaitFor(kRunningLine));
  // connect succeeds for the refused client too: the system completes the connection when it
  // queues it for the listening socket, before the service has looked at it. The refusal therefore
  // shows later, as the end of the stream.
  const auto connect = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (data_dir / "ui.sock").c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const int first = connect();
  const int second = connect();
  // The second is closed at once; the bound only keeps a fault from hanging the test.
  pollfd ready{second, POLLIN, 0};
  // poll reports a stream closed by the other side as readable, so this wait ends on data as well
  // as on a close; recv then tells them apart, with 0 for a close.
  ASSERT_EQ(::poll(&ready, 1, 60000), 1);
  char byte = 0;
  EXPECT_EQ(::recv(second, &byte, 1, 0), 0) << "refused";
  ::close(second);
  ::close(first);
  ::kill(service.pid(), SIGTERM);
  const int status = service.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string where = " in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: ";
  const std::string err = ReadFile(traces);
  EXPECT_NE(err.find("[700] ztr-service\tsetting UiConnections" + where + "1 (default 64)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[500] ztr-service\trefusing the setting UiServingThreads" + where +
                     "0 is below 1; keeping the default 16\n"),
            std::string::npos);
  // Both clients are sockets of this test process, so the pid in the message is its own. The cap
  // of 1 was reached by the first, which stays open until the second has been refused.
  EXPECT_NE(err.find("connection of pid " + std::to_string(::getpid()) +
                     " refused: 1 connections already, the most served"),
            std::string::npos);
}

// --- the data folder ---

struct DataFolderCase {
  const char* name;
  // Prepares what the case needs below `base`; answers the --data-dir value.
  std::string (*make)(const std::string& base);
  int exit_code;
  // The message on stderr, "{dir}" for the --data-dir value and "{base}" for
  // the base folder; empty for a run that goes through.
  const char* message;
  const char* checked;  // below `base`: the folder whose mode is checked after, "" for none
  mode_t mode;          // its mode after
};

// googletest finds this by the type of its argument and prints the name; without it a failure
// would show the bytes of the structure.
void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }

// mkdir is subject to the umask and chmod is not, so the mode is exact after the second call, with
// the sticky bit of 01777 included.
std::string MakeFolderWithMode(const std::string& path, mode_t mode) {
  ::mkdir(path.c_str(), 0700);
  ::chmod(path.c_str(), mode);
  return path;
}

// The functions capture nothing, as a plain function pointer requires, and get the base folder as
// their argument. In a row with a message the run must fail with exactly that text; an empty
// message stands for a run that must go through.
const DataFolderCase kDataFolderCases[] = {
    {"New", [](const std::string& base) { return base + "/new"; }, 0, "", "new", 0700},
    {"ExistingPrivate", [](const std::string& base) { return MakeFolderWithMode(base + "/kept", 0700); }, 0, "", "kept",
     0700},
    {"SharedWithTheStickyBit", [](const std::string& base) { return MakeFolderWithMode(base + "/tmp", 01777); }, 73,
     "ztr-service: refusing the data folder {dir}: it is writable by others (mode 1777)\n", "tmp", 01777},
    {"GroupWritable", [](const std::string& base) { return MakeFolderWithMode(base + "/group", 0770); }, 73,
     "ztr-service: refusing the data folder {dir}: it is writable by its group (mode 0770)\n", "group", 0770},
    {"SymlinkToASharedFolder",
     [](const std::string& base) {
       // The link's target is relative and so resolves beside the link, to {base}/tmp. The mode is
       // checked on that target, which must be as it was.
       MakeFolderWithMode(base + "/tmp", 01777);
       ::symlink("tmp", (base + "/link").c_str());
       return base + "/link";
     },
     73, "ztr-service: refusing the data folder {dir} ({base}/tmp): it is writable by others (mode 1777)\n", "tmp",
     01777},
    {"NotUtf8", [](const std::string& base) { return base + "/d\xe9j\xe0"; }, 73,
     "ztr-service: the data folder's path is not valid UTF-8: {base}/d\\xe9j\\xe0\n", "", 0},
    {"AFile",
     [](const std::string& base) {
       std::ofstream(base + "/file") << "x";
       return base + "/file";
     },
     73, "ztr-service: the data folder {dir} is not a folder\n", "", 0},
};

class DataFolderTest : public ::testing::TestWithParam<DataFolderCase> {};

// The search goes on behind the inserted text, so a replacement that contains the pattern does not
// loop: replacing a by ab in aa gives abab. The pattern itself must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(DataFolderTest, IsMadePrivateOrKeptOrRefusedUnchanged) {
  const oru::test::TempFolder temp;
  // The temporary path may itself run through a link. Resolving it first lets the paths in the
  // messages be compared as text, and keeps the resolved path in parentheses to the case that
  // makes a link on purpose.
  const std::string base = std::filesystem::canonical(temp.path()).string();
  const std::string dir = GetParam().make(base);
  const ProgramRun run = RunProgram({"--once", "--data-dir", dir});
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
  if (*GetParam().message != '\0') {
    EXPECT_EQ(run.err, Replace(Replace(GetParam().message, "{dir}", dir), "{base}", base));
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_NE(run.out.find("ztr-service: unloaded"), std::string::npos) << run.out;
  }
  if (*GetParam().checked != '\0') {
    EXPECT_EQ(ModeOf(base + "/" + GetParam().checked), GetParam().mode);
    // Nothing was made in a refused folder.
    if (GetParam().exit_code != 0) {
      EXPECT_TRUE(std::filesystem::is_empty(base + "/" + GetParam().checked));
    }
  }
  if (std::string(GetParam().name) == "NotUtf8") {
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DataFolderTest, ::testing::ValuesIn(kDataFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// User interfaces reach the service only through ui.sock, whose address
// takes 107 bytes: a folder whose ui.sock would be longer is refused at the
// start, left as it was, instead of a service that runs unreachable.
TEST(DataFolderSocketTest, AFolderTooLongForUiSockIsRefusedUnchanged) {
  const oru::test::TempFolder temp;
  const std::string base = std::filesystem::canonical(temp.path()).string();
  for (const size_t length : {size_t{107}, size_t{108}}) {
    // "/ui.sock" adds 8 bytes to the folder's path, and the slash after base adds 1. With a base
    // of 20 bytes and a length of 107 the name gets 107 - 20 - 1 - 8 = 78 letters, the folder 99
    // bytes and the socket path 107. A length of 108 is one byte over.
    const std::string dir = base + "/" + std::string(length - base.size() - 1 - 8, length == 107 ? 'k' : 'l');
    ASSERT_EQ(dir.size() + 8, length);
    // 0750 lets the group read but not write, so the program accepts it, and it differs from the
    // 0700 of a folder the program makes; a change of mode would show.
    MakeFolderWithMode(dir, 0750);
    const ProgramRun run = RunProgram({"--once", "--data-dir", dir});
    if (length == 107) {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 73);
      EXPECT_EQ(run.err, "ztr-service: the data folder " + dir +
                             " is refused: its ui.sock path has 108 bytes, a socket's at most 107\n");
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    EXPECT_EQ(ModeOf(dir), 0750u) << "the folder is never changed";
  }
}

// --- the registry database ---

class RefusedRegistryTest : public ::testing::TestWithParam<oru::test::RefusedDatabase> {};

TEST_P(RefusedRegistryTest, IsRefusedWithItsCauseAndLeftAsItWas) {
  const oru::test::TempFolder temp;
  const std::string dir = std::filesystem::canonical(temp.path()).string();
  GetParam().make(dir);
  // The database is read before and after the run, and the refusal must not have repaired,
  // upgraded or emptied it.
  const std::string before = oru::test::FileBytes(dir + "/registry.db");
  const ProgramRun run = RunProgram({"--once", "--data-dir", dir});
  EXPECT_EQ(run.exit_code, 74);
  EXPECT_EQ(run.out, "");
  const std::string start = "ztr-service: cannot open the registry in " + dir + ": " + GetParam().cause;
  EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(oru::test::FileBytes(dir + "/registry.db"), before);
}

INSTANTIATE_TEST_SUITE_P(Databases, RefusedRegistryTest, ::testing::ValuesIn(oru::test::RefusedDatabases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the command line ---

TEST(CommandLineTest, HelpPrintsTheUsageTextThatTheReadmeShows) {
  for (const char* option : {"--help", "-h"}) {
    const ProgramRun run = RunProgram({option});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: ztr-service [OPTION]...\n", 0), 0u) << run.out;
    const std::string readme = ReadFile(std::string(ZTR_SOURCE_DIR) + "/README.md");
    // The output must stand in the README byte for byte as a fenced block, so a change to the
    // usage text needs the same change there.
    EXPECT_NE(readme.find("```\n" + run.out + "```\n"), std::string::npos) << "README.md does not show:\n" << run.out;
  }
}

TEST(CommandLineTest, ABadCommandLineIsAUsageError) {
  // The cases cover a leading zero, a leading blank, a minus sign, a hexadecimal prefix without
  // digits, an option without its value and an unknown option. None of them holds --once, so
  // RunProgram passes them on unchanged.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--trace-level", "010"}, std::vector<std::string>{"--trace-level", " 10"},
        std::vector<std::string>{"--trace-level", "-0"}, std::vector<std::string>{"--class-id", "0x"},
        std::vector<std::string>{"--data-dir"}, std::vector<std::string>{"--bogus"}}) {
    SCOPED_TRACE(args.back());
    const ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("ztr-service: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nTry 'ztr-service --help'.\n"), std::string::npos) << run.err;
  }
}

TEST(ModuleExportsTest, OnlyTheFiveEntryPointsAreExported) {
  const std::string module = BuildDir() + "/lib/bl.so";
  // RTLD_NOW resolves the functions the module needs at once, so an undefined one fails here with
  // the text of dlerror and not at a later call.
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
    // In the posix format a line starts with the name, followed by a blank, the type and the
    // numbers: "GetTracer T 1a40 8" gives GetTracer.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty() && name[0] != '_') exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"BelvokPluginMessageHandler", "DllMain", "GetTracer",
                                             "oruCanUnloadModule", "oruGetObjectFactory"}));
}

}  // namespace

namespace {

TEST_F(ZtrServiceTest, TheTaskProfilesAreKeptInTheRegistryAcrossRuns) {
  const RunResult run = RunCommand(Program() + " --once");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  {
    // The first run has to have made this key, since OpenKey must succeed here. The block releases
    // the registry before the program runs again.
    auto registry = win32::SqliteRegistry::Open(data_dir.string());
    ASSERT_NE(registry, nullptr);
    const auto machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
    win32::SqliteRegistry::KeyId protection = 0;
    ASSERT_EQ(registry->OpenKey(machine, u"Software\\MorvaneLab\\ZTR21.3\\TaskProfiles\\Protection", &protection), 0u);
    // What an upgrade would have written: the next run starts from it.
    const uint32_t level = 3;
    ASSERT_EQ(registry->SetValue(protection, u"Level", 4, reinterpret_cast<const win32::BYTE*>(&level), 4), 0u);
  }
  const RunResult again = RunCommand(Program() + " --once");
  ASSERT_EQ(again.exit_code, 0) << again.out;
  auto registry = win32::SqliteRegistry::Open(data_dir.string());
  ASSERT_NE(registry, nullptr);
  const auto machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
  win32::SqliteRegistry::KeyId protection = 0;
  ASSERT_EQ(registry->OpenKey(machine, u"Software\\MorvaneLab\\ZTR21.3\\TaskProfiles\\Protection", &protection), 0u);
  win32::SqliteRegistry::Value value;
  ASSERT_EQ(registry->GetValue(protection, u"Level", &value), 0u);
  ASSERT_EQ(value.data.size(), 4u);
  // The size was asserted before, so byte 0 exists; on a little-endian machine it is the low byte,
  // which for the value 3 is 3 itself.
  EXPECT_EQ(value.data[0], 3u) << "the kept level survived the restart";
  win32::SqliteRegistry::KeyId product = 0;
  EXPECT_EQ(registry->OpenKey(machine, u"Software\\MorvaneLab\\ZTR21.3\\TaskProfiles\\Product", &product), 0u);
}

}  // namespace

// --- the first start over an older installation ---

namespace {

// Comparing the end of a line leaves out what stands before it, such as the level and the
// component. The length is tested first because the unsigned subtraction would wrap around for a
// line shorter than the text sought.
size_t CountEnding(const std::vector<std::string>& lines, const std::string& end) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
  }));
}

// The index of the first line ending with `end`; -1 when none.
std::ptrdiff_t IndexEnding(const std::vector<std::string>& lines, const std::string& end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() >= end.size() && lines[i].compare(lines[i].size() - end.size(), end.size(), end) == 0) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

constexpr char16_t kProductKey[] = u"Software\\MorvaneLab\\ZTR21.3";

// The data folder as an installer over an older version leaves it.
class OlderInstallationTest : public ZtrServiceTest {
 protected:
  // The base class comes first: it removes the folder, and anything laid before that would be
  // lost. An ASSERT that fails in SetUp keeps googletest from running the test's body.
  void SetUp() override {
    ZtrServiceTest::SetUp();
    product_dir = oru::test::LayOlderInstallation(data_dir.string());
    ASSERT_FALSE(product_dir.empty());
  }

  // The word `name` of the profile's key; nullopt when there is none.
  std::optional<uint32_t> ProfileWord(const std::string& profile, const char16_t* name) const {
    // The database is opened afresh at every call, so the word comes from what is stored and not
    // from something a former call kept. A database that does not open, a missing key, a missing
    // value and a value of another size than four bytes all give nullopt.
    auto registry = win32::SqliteRegistry::Open(data_dir.string());
    if (registry == nullptr) return std::nullopt;
    const auto machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
    win32::SqliteRegistry::KeyId key = 0;
    const std::u16string path =
        std::u16string(kProductKey) + u"\\TaskProfiles\\" + std::u16string(profile.begin(), profile.end());
    if (registry->OpenKey(machine, path, &key) != 0) return std::nullopt;
    win32::SqliteRegistry::Value value;
    if (registry->GetValue(key, name, &value) != 0 || value.data.size() != 4) return std::nullopt;
    uint32_t word = 0;
    std::memcpy(&word, value.data.data(), 4);
    return word;
  }

  // What the upgrade wrote, and that the init mode was reset.
  void ExpectCarriedOver() const {
    // Protection holds the words taken over from the older installation, while Updater and ProcMon
    // show what must not be carried over. The second start and the killed service are held to the
    // same values, so a later start that changed them would show.
    EXPECT_EQ(ProfileWord("Protection", u"Enabled"), 0u);
    EXPECT_EQ(ProfileWord("Protection", u"Level"), 3u);
    EXPECT_EQ(ProfileWord("Updater", u"Enabled"), 1u) << "not carried over";
    EXPECT_EQ(ProfileWord("ProcMon", u"Enabled"), std::nullopt) << "not carried over";
    EXPECT_EQ(ProfileWord("Product", u"InitMode"), 0u) << "the init mode was reset";
    EXPECT_FALSE(std::filesystem::exists(product_dir / "install.cfg"));
    EXPECT_TRUE(std::filesystem::exists(product_dir / "install.cfg.imported"));
  }

  ProgramRun RunOnce() const { return RunProgram({"--once", "--data-dir", data_dir.string()}); }

  std::filesystem::path product_dir;
};

TEST_F(OlderInstallationTest, TheFirstStartCarriesTheOldSettingsOverAndTheSecondImportsNothing) {
  const ProgramRun first = RunOnce();
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::vector<std::string> out = Lines(first.out);
  const std::vector<std::string> traces = Lines(first.err);
  // The start-up is interrupted for the first-start work and runs again
  // once the product has reset the init mode.
  const std::vector<std::string> startup = {
      "ztr-service: settings of \"Product\" -> 0x00000000 (No error)",
      "ztr-service: start-up message 0x384e7d1c -> 0x8000004b (Unspecified error)",
      "ztr-service: task manager's initialisation completed",
      "ztr-service: start-up message 0x384e7d1c -> 0x00000000 (No error)",
      "ztr-service: delayed persistent services and tasks started",
  };
  // Starting at -1 lets index 0 count as later. A missing line gives -1 as well, which is not
  // greater and fails; max then keeps the index where it was, so the lines after it are still
  // judged by the last one found. The two results of the same start-up message are told apart by
  // the end of the line.
  std::ptrdiff_t at = -1;
  for (const std::string& line : startup) {
    const std::ptrdiff_t found = IndexEnding(out, line);
    EXPECT_GT(found, at) << "missing or out of order: " << line << "\n" << first.out;
    at = std::max(at, found);
  }
  EXPECT_EQ(CountEnding(traces, "[InitModeResetter]\tOnSetSettings: InitMode=65"), 1u) << first.err;
  // The resetter's import through the edition's upgrader, its phases in the
  // driver's order.
  const std::vector<std::string> phases = {
      "UPGR\tPhase: initialization, upgrade mode is Upgrade; ImportFlags: 0x00000000",
      "UPGR\tPhase: starting version dependent upgrade",
      "UPGR\tPhase: version dependent upgrade completed",
      "UPGR\tPhase: starting import settings with AI PDK",
      "UPGR\tPhase: starting version independent upgrade",
      "UPGR\tPhase: version independent upgrade completed",
      "UPGR\tPhase: starting application of persistent storage",
      "UPGR\tPhase: Reset default deny persistent data",
      "UPGR\tPhase: persistent storage applied",
      "UPGR\tPhase: set legacy schedule settings",
      "UPGR\tPhase: start applying settings with AI PDK",
      "UPGR\tPhase: start setting profiles config",
      "UPGR\tPhase: start setting ORU services settings",
      "UPGR\tPhase: Upgrade succeeded",
  };
  at = -1;
  for (const std::string& phase : phases) {
    // Besides the order, a phase must appear exactly once, so an upgrade that started over halfway
    // does not pass.
    EXPECT_EQ(CountEnding(traces, phase), 1u) << phase;
    const std::ptrdiff_t found = IndexEnding(traces, phase);
    EXPECT_GT(found, at) << "out of order: " << phase;
    at = std::max(at, found);
  }
  // Both old services reach the service phase; the program keeps no
  // settings for either.
  for (const char* service : {"plugins.virtual_keyboard_facade", "other.Service"}) {
    EXPECT_EQ(CountEnding(traces, std::string("UPGR\toru_settings_operations: service ") + service +
                                      " settings are empty"),
              1u)
        << service;
  }
  // The old tree's holder of the services' settings reaches the service
  // phase too; the program knows neither service's settings record, so each
  // is skipped and the upgrade goes on.
  for (const char* service : {"plugins.virtual_keyboard_facade", "other.Service"}) {
    EXPECT_EQ(CountEnding(traces, std::string("UPGR\tMetainfo not found for ") + service), 1u) << service;
  }
  EXPECT_EQ(CountEnding(traces, "UPGR\tService settings added: plugins.virtual_keyboard_facade"), 0u);
  EXPECT_EQ(CountEnding(traces, "[InitModeResetter]\tNotifying OnPostInstall, reason is 1"), 1u);
  EXPECT_EQ(CountEnding(traces, "[InitModeResetter]\tOnInitModeReset"), 1u);
  ExpectCarriedOver();

  const ProgramRun second = RunOnce();
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  const std::vector<std::string> again = Lines(second.err);
  EXPECT_EQ(CountEnding(again, "[InitModeResetter]\tOnSetSettings: InitMode=0"), 1u) << second.err;
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& line) { return line.find("UPGR\t") != std::string::npos; }),
            0)
      << "nothing imported";
  EXPECT_EQ(Count(Lines(second.out), "ztr-service: start-up message 0x384e7d1c -> 0x00000000 (No error)"), 1u)
      << second.out;
  ExpectCarriedOver();
}

// What the product writes into its profiles is kept as it is written: a
// service killed after the import has lost none of it, and its next start
// is no first start.
TEST_F(OlderInstallationTest, AKilledServiceKeepsWhatTheRunWrote) {
  {
    RunningService service(data_dir.string(), (data_dir / "traces.txt").string());
    ASSERT_GT(service.pid(), 0);
    // The import is part of the start-up and so is complete when this line appears. A kill before
    // it could interrupt the writing and would test something else.
    ASSERT_TRUE(service.WaitFor(kRunningLine));
    ::kill(service.pid(), SIGKILL);
    const int status = service.Finish();
    // SIGKILL cannot be caught, so the process ends without its stop sequence; the status must
    // name the signal, and the absent DestroyAndFree line confirms it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Count(service.lines(), "ztr-service: DestroyAndFree -> 0x00000000 (No error)"), 0u);
  }
  ExpectCarriedOver();
  // The folder must also be usable after a kill: the next run gets it although the first had no
  // chance to release it.
  const ProgramRun next = RunOnce();
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(CountEnding(Lines(next.err), "[InitModeResetter]\tOnSetSettings: InitMode=0"), 1u) << next.err;
  ExpectCarriedOver();
}

}  // namespace
