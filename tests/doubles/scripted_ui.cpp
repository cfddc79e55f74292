/*
 * Drives a separate UI program over two pipes, with commands going to its standard input and lines
 * coming back from its standard output. The constructor starts it and waits for its ready line.
 * Run sends a command and reads up to the answer, queueing the lines in between for NextCall and
 * TakeReadCalls. Reads block until the child writes or its output ends, and nothing here locks.
 */
#include "doubles/scripted_ui.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

extern char** environ;

namespace oru::test {
namespace {

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// Counting "(none)" as an answer ends the loop in Run when the child's output has ended.
bool IsAnswer(const std::string& line) { return line.rfind("rc ", 0) == 0 || line == "(none)"; }

}  // namespace

ScriptedUi::ScriptedUi(const std::string& socket, const char* mode) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = BuildDir() + "/lib/ztrui.exe";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(mode),
                             const_cast<char*>(socket.c_str()), nullptr};
  EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Kept apart because Kill resets m_pid to -1.
  m_started_pid = static_cast<uint32_t>(m_pid);
  ::close(in[0]);
  ::close(out[1]);
  // The parent has closed its copy of the child's write end by now; otherwise ReadLine would not
  // see the end of output after the child dies.
  m_commands = ::fdopen(in[1], "w");
  m_answers = ::fdopen(out[0], "r");
  const std::string ready = ReadLine();
  EXPECT_EQ(ready, "ready " + std::to_string(m_pid));
}

ScriptedUi::~ScriptedUi() {
  Kill();
  if (m_commands != nullptr) std::fclose(m_commands);
  if (m_answers != nullptr) std::fclose(m_answers);
}

std::string ScriptedUi::Run(const std::string& command) {
  std::fputs((command + "\n").c_str(), m_commands);
  // Without the flush the command could stay in the buffer while ReadLine waits for its answer.
  std::fflush(m_commands);
  for (;;) {
    std::string line = ReadLine();
    if (IsAnswer(line)) return line;
    m_calls.push_back(std::move(line));
  }
}

std::string ScriptedUi::NextCall() {
  // Queued lines were read earlier, so they go first to keep the child's order.
  if (!m_calls.empty()) {
    std::string line = std::move(m_calls.front());
    m_calls.pop_front();
    return line;
  }
  return ReadLine();
}

std::deque<std::string> ScriptedUi::TakeReadCalls() { return std::exchange(m_calls, {}); }

void ScriptedUi::Kill() {
  // Makes a second call, such as the destructor's after a test's own, do nothing, and keeps 0 or
  // -1 from kill, which would signal whole groups of processes.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string ScriptedUi::ReadLine() {
  char buffer[256];
  if (m_answers == nullptr || std::fgets(buffer, sizeof buffer, m_answers) == nullptr) return "(none)";
  std::string line = buffer;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace oru::test
