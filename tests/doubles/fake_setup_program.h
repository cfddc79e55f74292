// A setup program for tests: a program of the process table (processes.h)
// that connects to the pipe named by its MV_SETUP_CH variable and plays the
// script in the file "script" of its MV_SETUP_TEMP_FOLDER (a Linux path):
// one step a line, "send <hex bytes>" writes them, "read" reads one frame
// and keeps its body; "set-start" sets the drivers-start event that the last
// SetInstallParams read named, "wait-ready" waits for its drivers-ready one
// (both opened by name, not created). It records what it saw when it
// started. A closed gate holds it before it connects. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace oru::test {

class FakeSetupProgram {
 public:
  // Registers the program under `image` (for example u"setup.exe").
  explicit FakeSetupProgram(std::u16string image, bool gate_open = true);

  // The script step that sends `body` as one frame (its size first).
  static std::string SendStep(const std::vector<uint8_t>& body);

  void OpenGate();
  bool Started() const;
  // The value of MV_SETUP_CH and the command line the process was given.
  std::u16string Channel() const;
  std::u16string CommandLine() const;
  std::vector<std::vector<uint8_t>> Received() const;
  // Waits until the program has played its script (or failed at it).
  void WaitDone();
  bool Failed() const;

 private:
  uint32_t Run(const std::vector<std::u16string>& environment, const std::u16string& command_line);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_gate_open;
  bool m_started = false;
  bool m_done = false;
  bool m_failed = false;
  std::u16string m_channel;
  std::u16string m_command_line;
  std::vector<std::vector<uint8_t>> m_received;
};

}  // namespace oru::test
