// One running ztrui.exe (tests/fixtures/ztrui.cpp) as a real child process,
// driven line by line: its commands go to its stdin, its answers and the
// lines of the calls the service makes of it come from its stdout.
//
// Threading: one test thread drives it. A read blocks until the program
// writes a line or ends (then "(none)").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

namespace oru::test {

class ScriptedUi {
 public:
  // Starts <build>/lib/ztrui.exe with `mode` and the socket, and reads its
  // "ready <pid>".
  ScriptedUi(const std::string& socket, const char* mode);
  ~ScriptedUi();
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  // Also once it was killed.
  uint32_t pid() const { return m_started_pid; }

  // The command's answer ("rc 0x........"); lines of calls read meanwhile
  // are kept for NextCall.
  std::string Run(const std::string& command);
  // The next line of a call the service made of the program, in its order.
  std::string NextCall();
  // Lines of calls already read, taken.
  std::deque<std::string> TakeReadCalls();
  void Kill();

 private:
  std::string ReadLine();

  pid_t m_pid = -1;
  uint32_t m_started_pid = 0;
  FILE* m_commands = nullptr;
  FILE* m_answers = nullptr;
  std::deque<std::string> m_calls;
};

}  // namespace oru::test
