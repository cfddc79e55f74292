// The whole product as ztr-service runs it, the program beside this one
// loading the built module: every logic of the production table created by
// the start and released by the stop.
//
// Start and stop: `ztr-service --once` over a fresh data folder (the first
// start, which also makes the registry database) and over a folder already
// started once, timed from the spawn to the exit. Its floor makes as many
// logic objects as the production table holds with `new` and puts their ids
// into a hash map (see core_bench): what creating and releasing the table
// cannot get below. The path also pays for the process, loading the module
// and opening the registry; that is part of starting the product.
//
// Memory: the resident set of the service once it runs (the line that it
// waits for a signal), beside the bare host program, which is the same
// program over a fresh folder with no module to load: it brings up every
// host component, fails to load the module and exits, so its peak resident
// set is the host alone at its largest. Both are counters in KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_core.h"
#include "core/framework/logic_registration.h"
#include "doubles/temp_folder.h"

extern char** environ;

namespace {

constexpr const char* kRunningLine = "ztr-service: running; SIGINT, SIGTERM, SIGHUP or SIGQUIT stops";

std::string ServiceProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()).string() + "/ztr-service";
}

// One run of ztr-service with `args`, its traces dropped; its stdout read
// line by line when asked for, else dropped too.
class Service {
 public:
  Service(std::vector<std::string> args, bool read_output) {
    int out[2] = {-1, -1};
    if (read_output && ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_output) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = ServiceProgram();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (read_output) {
      ::close(out[1]);
      m_out = ::fdopen(out[0], "r");
    }
  }
  ~Service() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Finish();
    }
    if (m_out != nullptr) std::fclose(m_out);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  pid_t pid() const { return m_pid; }

  // Reads lines until `line` (true) or the end of the output (false).
  bool WaitFor(const std::string& line) {
    char buffer[1024];
    while (m_out != nullptr && std::fgets(buffer, sizeof buffer, m_out) != nullptr) {
      std::string text(buffer);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text == line) return true;
    }
    return false;
  }

  // Reads the rest of the output and waits for the exit: its code, or -1
  // when the program did not exit by itself.
  int Finish() {
    WaitFor("\n");  // no line is a newline: to the end
    int status = 0;
    if (m_pid <= 0 || ::wait4(m_pid, &status, 0, &m_usage) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The peak resident set of the finished run, in KiB.
  double PeakKib() const { return static_cast<double>(m_usage.ru_maxrss); }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  rusage m_usage{};
};

// A value in kB of /proc/<pid>/status ("VmRSS", "RssAnon"); -1 when absent.
double StatusKib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
  }
  return -1;
}

size_t ProductionTableSize() {
  const bl_lib::RegistrationTables& tables = bl_lib::ProductionTables();
  return tables.ordinary.size() + tables.service.size();
}

std::vector<std::string> OnceArgs(const std::string& data_dir) {
  return {"--once", "--data-dir", data_dir, "--trace-level", "0"};
}

void BM_ServiceOnce(benchmark::State& state, bool kept_folder) {
  const oru::test::TempFolder parent;
  const std::string data_dir = parent.File("data");
  if (kept_folder) {
    // The first start is not what this one measures.
    Service first(OnceArgs(data_dir), false);
    if (first.Finish() != 0) return state.SkipWithError("the first ztr-service --once did not exit 0");
  }
  for (auto _ : state) {
    if (!kept_folder) {
      state.PauseTiming();
      std::filesystem::remove_all(data_dir);
      state.ResumeTiming();
    }
    Service run(OnceArgs(data_dir), false);
    if (run.Finish() != 0) return state.SkipWithError("ztr-service --once did not exit 0");
  }
  state.counters["logics"] = static_cast<double>(ProductionTableSize());
}
BENCHMARK_CAPTURE(BM_ServiceOnce, fresh, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServiceOnce, kept, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewLogicsAndHashMapFullTable(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(ProductionTableSize());
  bench::NewLogicsAndHashMap(state, n, 0x5E100000);
  state.counters["logics"] = n;
}
BENCHMARK(BM_NewLogicsAndHashMapFullTable)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One run per iteration: the figures are what a run holds, not a time.
void BM_ServiceResidentSet(benchmark::State& state) {
  const oru::test::TempFolder parent;
  double resident = 0;
  double anonymous = 0;
  double peak = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(parent.File("data"));
    Service service({"--data-dir", parent.File("data"), "--trace-level", "0"}, true);
    if (!service.WaitFor(kRunningLine)) return state.SkipWithError("ztr-service did not reach its running state");
    resident = StatusKib(service.pid(), "VmRSS");
    anonymous = StatusKib(service.pid(), "RssAnon");
    ::kill(service.pid(), SIGTERM);
    if (service.Finish() != 0) return state.SkipWithError("ztr-service did not exit 0 on SIGTERM");
    if (resident < 0) return state.SkipWithError("no VmRSS in the service's /proc status");
    peak = service.PeakKib();
  }
  state.counters["resident_kib"] = resident;
  state.counters["anon_kib"] = anonymous;
  state.counters["peak_kib"] = peak;
}
BENCHMARK(BM_ServiceResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareHostResidentSet(benchmark::State& state) {
  const oru::test::TempFolder parent;
  double peak = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(parent.File("data"));
    Service host({"--data-dir", parent.File("data"), "--trace-level", "0", "--module", parent.File("no-module.so")},
                 false);
    // EX_NOINPUT: the module is missing, the host was up.
    if (host.Finish() != EX_NOINPUT) return state.SkipWithError("the host without its module did not exit 66");
    peak = host.PeakKib();
  }
  state.counters["peak_kib"] = peak;
}
BENCHMARK(BM_BareHostResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
