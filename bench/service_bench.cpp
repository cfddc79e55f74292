// The whole product as ztr-service runs it, the program beside this one
// loading the built module: every logic of the production table created by
// the start and released by the stop.
//
// Start and stop: `ztr-service --once` over a fresh data folder (the first
// start, which also makes the registry database) and over a folder already
// started once, timed from the spawn to the exit. Their floors: the bare
// host program over a folder already started once (the same program with a
// module path where there is none, so that it brings up every host
// component over the kept registry, fails to load the module, exit 66, and
// tears the host down), the run over a used folder for the fresh one, and
// the table's logic objects made with `new` and put into a hash map (see
// core_bench), what creating and releasing the table cannot get below.
//
// The first start's spread: 20 fresh first starts, the time their median,
// with the longest over the median as a counter. The stop: SIGTERM to the
// exit of a service running over a used folder, 50 times, the time their
// median and the longest a counter; its floor the bare host's stop, from
// the line that the module cannot be loaded to the exit (the same teardown
// of every host component, without a product to stop).
//
// Memory: the resident set of the service once it runs (the line that it
// waits for a signal), beside the bare host program's peak resident set (the
// host alone at its largest). Both run as the child of a small launcher
// (ztr_bench_peak): a program spawned straight from this one starts in this
// process's memory until its exec, and the kernel counts that memory into
// the program's peak. Counters in KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_core.h"
#include "core/framework/logic_registration.h"
#include "doubles/temp_folder.h"
#include "product/production_logics.h"

extern char** environ;

namespace {

constexpr const char* kRunningLine = "ztr-service: running; SIGINT, SIGTERM, SIGHUP or SIGQUIT stops";
// The file descriptor on which the launcher reports to this program.
constexpr int kReportFd = 3;

using Clock = std::chrono::steady_clock;

std::string BesideThis(const char* name) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()).string() + "/" + name;
}

// Runs of the many-run benchmarks; a few in the smoke run, which times
// nothing.
int Runs(int wanted) { return std::getenv("ZTR_BENCH_SMOKE") != nullptr ? 2 : wanted; }

// The stream of a run read line by line; the others are dropped.
enum class Watch { kNone, kStdout, kStderr };

// One run of ztr-service with `args`. With `peak` it runs as the child of
// the launcher, which tells its pid and, once it ended, its peak resident set.
class Service {
 public:
  Service(std::vector<std::string> args, Watch watch, bool peak = false) {
    int out[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (watch != Watch::kNone && ::pipe2(out, O_CLOEXEC) != 0) return;
    if (peak && ::pipe2(report, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (watch == Watch::kStdout) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (watch == Watch::kStderr) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const std::string service = BesideThis("ztr-service");
    args.insert(args.begin(), service);
    std::string program = service;
    if (peak) {
      posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
      program = BesideThis("ztr_bench_peak");
      args.insert(args.begin(), {program, std::to_string(kReportFd)});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_spawned, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_spawned = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (watch != Watch::kNone) {
      ::close(out[1]);
      m_out = ::fdopen(out[0], "r");
    }
    m_pid = m_spawned;
    if (peak) {
      ::close(report[1]);
      m_report = ::fdopen(report[0], "r");
      int pid = -1;
      if (m_spawned <= 0 || m_report == nullptr || std::fscanf(m_report, "%d", &pid) != 1) pid = -1;
      m_pid = pid;
    }
  }
  ~Service() {
    if (m_spawned > 0) {
      if (m_pid > 0) ::kill(m_pid, SIGKILL);
      Finish();
    }
    if (m_out != nullptr) std::fclose(m_out);
    if (m_report != nullptr) std::fclose(m_report);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The program's own pid (-1 when it could not be started).
  pid_t pid() const { return m_pid; }

  // Reads lines of the watched stream until one that `wanted` takes (true)
  // or its end (false).
  bool WaitFor(const std::function<bool(const std::string&)>& wanted) {
    char buffer[4096];
    while (m_out != nullptr && std::fgets(buffer, sizeof buffer, m_out) != nullptr) {
      std::string text(buffer);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (wanted(text)) return true;
    }
    return false;
  }
  bool WaitFor(const std::string& line) {
    return WaitFor([&](const std::string& text) { return text == line; });
  }

  // Reads the rest of the output and waits for the exit: its code, or -1
  // when the program did not exit by itself.
  int Finish() {
    WaitFor([](const std::string&) { return false; });
    int status = 0;
    if (m_spawned <= 0 || ::wait4(m_spawned, &status, 0, &m_usage) != m_spawned) return -1;
    m_spawned = -1;
    if (m_report != nullptr) {
      // The launcher's report of its child.
      long peak = 0;
      int code = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::fscanf(m_report, "%ld %d", &peak, &code) != 2) {
        return -1;
      }
      m_peak_kib = static_cast<double>(peak);
      return code;
    }
    m_peak_kib = static_cast<double>(m_usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The peak resident set of the finished run, in KiB (the program's own
  // only when it ran under the launcher).
  double PeakKib() const { return m_peak_kib; }

 private:
  pid_t m_spawned = -1;
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  FILE* m_report = nullptr;
  rusage m_usage{};
  double m_peak_kib = 0;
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

std::vector<std::string> BareHostArgs(const std::string& data_dir, const std::string& no_module) {
  return {"--data-dir", data_dir, "--trace-level", "0", "--module", no_module};
}

// A data folder that the service started in once, shared by the benchmarks
// over a used folder (made at the first call); empty when that start failed.
std::string UsedFolder() {
  static const oru::test::TempFolder parent;
  static const std::string data_dir = [] {
    const std::string dir = parent.File("data");
    Service first(OnceArgs(dir), Watch::kNone);
    return first.Finish() == 0 ? dir : std::string();
  }();
  return data_dir;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median of the runs (seconds) as the iteration's time, and the longest
// run in ms and over the median as counters.
void TellRuns(benchmark::State& state, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  const size_t n = runs.size();
  const double median = n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  state.SetIterationTime(median);
  state.counters["runs"] = static_cast<double>(n);
  state.counters["median_ms"] = median * 1e3;
  state.counters["max_ms"] = runs.back() * 1e3;
  state.counters["max_over_median"] = median > 0 ? runs.back() / median : 0;
}

void BM_ServiceOnce(benchmark::State& state, bool kept_folder) {
  const oru::test::TempFolder parent;
  std::string data_dir = parent.File("data");
  // The first start is not what a run over a used folder measures.
  if (kept_folder && (data_dir = UsedFolder()).empty()) {
    return state.SkipWithError("the first ztr-service --once did not exit 0");
  }
  for (auto _ : state) {
    if (!kept_folder) {
      state.PauseTiming();
      std::filesystem::remove_all(data_dir);
      state.ResumeTiming();
    }
    Service run(OnceArgs(data_dir), Watch::kNone);
    if (run.Finish() != 0) return state.SkipWithError("ztr-service --once did not exit 0");
  }
  state.counters["logics"] = static_cast<double>(ProductionTableSize());
}
BENCHMARK_CAPTURE(BM_ServiceOnce, fresh, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServiceOnce, kept, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare host program over a used folder, from the spawn to its exit.
void BM_BareHostOnce(benchmark::State& state) {
  const oru::test::TempFolder parent;
  const std::string data_dir = UsedFolder();
  if (data_dir.empty()) return state.SkipWithError("the first ztr-service --once did not exit 0");
  for (auto _ : state) {
    Service host(BareHostArgs(data_dir, parent.File("no-module.so")), Watch::kNone);
    // EX_NOINPUT: the module is missing, the host was up.
    if (host.Finish() != EX_NOINPUT) return state.SkipWithError("the host without its module did not exit 66");
  }
}
BENCHMARK(BM_BareHostOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// First starts one after another, each over a fresh folder.
void BM_ServiceOnceSpread(benchmark::State& state) {
  const oru::test::TempFolder parent;
  const std::string data_dir = parent.File("data");
  for (auto _ : state) {
    std::vector<double> runs;
    for (int i = 0; i < Runs(20); ++i) {
      std::filesystem::remove_all(data_dir);
      const Clock::time_point began = Clock::now();
      Service run(OnceArgs(data_dir), Watch::kNone);
      if (run.Finish() != 0) return state.SkipWithError("ztr-service --once did not exit 0");
      runs.push_back(Seconds(Clock::now() - began));
    }
    TellRuns(state, std::move(runs));
  }
}
BENCHMARK(BM_ServiceOnceSpread)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// SIGTERM to the exit of a service running over a used folder.
void BM_ServiceStop(benchmark::State& state) {
  const std::string data_dir = UsedFolder();
  if (data_dir.empty()) return state.SkipWithError("the first ztr-service --once did not exit 0");
  for (auto _ : state) {
    std::vector<double> runs;
    for (int i = 0; i < Runs(50); ++i) {
      Service service({"--data-dir", data_dir, "--trace-level", "0"}, Watch::kStdout);
      if (!service.WaitFor(kRunningLine)) return state.SkipWithError("ztr-service did not reach its running state");
      const Clock::time_point stop = Clock::now();
      ::kill(service.pid(), SIGTERM);
      if (service.Finish() != 0) return state.SkipWithError("ztr-service did not exit 0 on SIGTERM");
      runs.push_back(Seconds(Clock::now() - stop));
    }
    TellRuns(state, std::move(runs));
  }
}
BENCHMARK(BM_ServiceStop)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The bare host's stop over a used folder: from its line that the module
// cannot be loaded to its exit.
void BM_BareHostStop(benchmark::State& state) {
  const oru::test::TempFolder parent;
  const std::string data_dir = UsedFolder();
  if (data_dir.empty()) return state.SkipWithError("the first ztr-service --once did not exit 0");
  const std::string no_module = parent.File("no-module.so");
  for (auto _ : state) {
    std::vector<double> runs;
    for (int i = 0; i < Runs(50); ++i) {
      Service host(BareHostArgs(data_dir, no_module), Watch::kStderr);
      if (!host.WaitFor([&](const std::string& line) { return line.find(no_module) != std::string::npos; })) {
        return state.SkipWithError("the host without its module did not say that it cannot load it");
      }
      const Clock::time_point stop = Clock::now();
      if (host.Finish() != EX_NOINPUT) return state.SkipWithError("the host without its module did not exit 66");
      runs.push_back(Seconds(Clock::now() - stop));
    }
    TellRuns(state, std::move(runs));
  }
}
BENCHMARK(BM_BareHostStop)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseManualTime();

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
    Service service({"--data-dir", parent.File("data"), "--trace-level", "0"}, Watch::kStdout, true);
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
    Service host(BareHostArgs(parent.File("data"), parent.File("no-module.so")), Watch::kNone, true);
    // EX_NOINPUT: the module is missing, the host was up.
    if (host.Finish() != EX_NOINPUT) return state.SkipWithError("the host without its module did not exit 66");
    peak = host.PeakKib();
  }
  state.counters["peak_kib"] = peak;
}
BENCHMARK(BM_BareHostResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
