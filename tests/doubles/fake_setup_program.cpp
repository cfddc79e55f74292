#include "doubles/fake_setup_program.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/processes.h"

namespace oru::test {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool ReadAll(win32::HANDLE pipe, uint8_t* at, size_t size) {
  while (size > 0) {
    win32::DWORD read = 0;
    if (!win32::ReadFile(pipe, at, static_cast<win32::DWORD>(size), &read, nullptr) || read == 0) return false;
    at += read;
    size -= read;
  }
  return true;
}

// The two event names of a SetInstallParams body (id 9), else nothing.
bool EventNames(const std::vector<uint8_t>& body, std::u16string* start, std::u16string* ready) {
  size_t at = 0;
  auto u32 = [&](uint32_t* value) {
    if (at + 4 > body.size()) return false;
    *value = body[at] | body[at + 1] << 8 | body[at + 2] << 16 | static_cast<uint32_t>(body[at + 3]) << 24;
    at += 4;
    return true;
  };
  auto text = [&](std::u16string* out) {
    uint32_t count = 0;
    if (!u32(&count) || at + 2 * size_t{count} > body.size()) return false;
    out->clear();
    for (uint32_t i = 0; i < count; ++i, at += 2) out->push_back(static_cast<char16_t>(body[at] | body[at + 1] << 8));
    return true;
  };
  uint32_t id = 0;
  return u32(&id) && id == 9 && text(start) && text(ready);
}

bool SetOrWait(const std::u16string& name, bool set) {
  win32::HANDLE event = win32::OpenEventW(0x1F0003, win32::kFalse, name.c_str());
  if (event == nullptr) return false;
  const bool done = set ? win32::SetEvent(event) != win32::kFalse
                        : win32::WaitForSingleObjectEx(event, win32::INFINITE, win32::kFalse) == win32::WAIT_OBJECT_0;
  win32::CloseHandle(event);
  return done;
}

}  // namespace

FakeSetupProgram::FakeSetupProgram(std::u16string image, bool gate_open) : m_gate_open(gate_open) {
  win32::RegisterProcessProgram(std::move(image), [this](win32::ChildProcess& process) -> win32::DWORD {
    return Run(process.environment(), process.command_line());
  });
}

std::string FakeSetupProgram::SendStep(const std::vector<uint8_t>& body) {
  const auto size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> frame = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  frame.insert(frame.end(), body.begin(), body.end());
  std::string step = "send";
  char two[4];
  for (uint8_t b : frame) {
    std::snprintf(two, sizeof two, " %02x", b);
    step += two;
  }
  return step + "\n";
}

void FakeSetupProgram::OpenGate() {
  std::lock_guard lock(m_mutex);
  m_gate_open = true;
  m_cv.notify_all();
}

bool FakeSetupProgram::Started() const {
  std::lock_guard lock(m_mutex);
  return m_started;
}

std::u16string FakeSetupProgram::Channel() const {
  std::lock_guard lock(m_mutex);
  return m_channel;
}

std::u16string FakeSetupProgram::CommandLine() const {
  std::lock_guard lock(m_mutex);
  return m_command_line;
}

std::vector<std::vector<uint8_t>> FakeSetupProgram::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

void FakeSetupProgram::WaitDone() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_done; });
}

bool FakeSetupProgram::Failed() const {
  std::lock_guard lock(m_mutex);
  return m_failed;
}

uint32_t FakeSetupProgram::Run(const std::vector<std::u16string>& environment, const std::u16string& command_line) {
  std::u16string channel;
  std::string folder;
  for (const std::u16string& entry : environment) {
    if (entry.rfind(u"MV_SETUP_CH=", 0) == 0) channel = entry.substr(12);
    if (entry.rfind(u"MV_SETUP_TEMP_FOLDER=", 0) == 0) folder = Narrow(entry.substr(21));
  }
  // The folder may come as a Windows path over a Linux one.
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  std::u16string start_event;
  std::u16string ready_event;
  std::unique_lock lock(m_mutex);
  m_started = true;
  m_channel = channel;
  m_command_line = command_line;
  m_cv.wait(lock, [this] { return m_gate_open; });
  lock.unlock();

  bool failed = false;
  win32::HANDLE pipe = win32::CreateFileW(channel.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
  if (pipe == win32::INVALID_HANDLE_VALUE) {
    failed = true;
  } else {
    std::ifstream script(folder + "/script");
    std::string line;
    while (!failed && std::getline(script, line)) {
      std::istringstream words(line);
      std::string step;
      words >> step;
      if (step == "send") {
        std::vector<uint8_t> bytes;
        unsigned value = 0;
        while (words >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
        win32::DWORD written = 0;
        failed = !win32::WriteFile(pipe, bytes.data(), static_cast<win32::DWORD>(bytes.size()), &written, nullptr);
      } else if (step == "read") {
        uint8_t length[4];
        failed = !ReadAll(pipe, length, 4);
        if (!failed) {
          std::vector<uint8_t> body(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24);
          failed = !ReadAll(pipe, body.data(), body.size());
          EventNames(body, &start_event, &ready_event);
          std::lock_guard hold(m_mutex);
          m_received.push_back(std::move(body));
        }
      } else if (step == "set-start") {
        failed = !SetOrWait(start_event, true);
      } else if (step == "wait-ready") {
        failed = !SetOrWait(ready_event, false);
      }
    }
    win32::CloseHandle(pipe);
  }
  std::lock_guard hold(m_mutex);
  m_failed = failed;
  m_done = true;
  m_cv.notify_all();
  return failed ? 1 : 0;
}

}  // namespace oru::test
