#include "oru_host/framework/process_monitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "runtime/text_conversion.h"
#include "win32/processes/processes.h"
#include "win32/security/identity_model.h"

namespace oru_host {

namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000047);
constexpr oru::result_t kIoFailed = static_cast<oru::result_t>(0x8000004B);

oru::result_t FromErrno(int error) {
  if (error == ENOENT || error == ESRCH) return kNotFound;
  if (error == EACCES || error == EPERM) return kAccessDenied;
  return kIoFailed;
}

class ReadOnlyFileIo final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  explicit ReadOnlyFileIo(int fd) : m_fd(fd) {}

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (read == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
    const ssize_t n = ::read(m_fd, buffer, count);
    if (n < 0) return FromErrno(errno);
    *read = static_cast<uint32_t>(n);
    return oru::sOk;
  }
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return kAccessDenied; }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    const int whence = origin == kFromStart ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_fd, offset, whence);
    if (at < 0) return FromErrno(errno);
    if (position != nullptr) *position = static_cast<uint64_t>(at);
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override { return Seek(kFromCurrent, 0, position); }
  oru::result_t GetSize(uint64_t* size) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t) override { return kAccessDenied; }

 private:
  ~ReadOnlyFileIo() override { ::close(m_fd); }

  const int m_fd;
};


// What one process looks like, from whichever source knew it.
struct ProcessFacts {
  uint32_t pid = 0;
  bool from_table = false;
  std::u16string image;          // full path of the executable
  std::string image_file;        // where its bytes are read (empty: nowhere)
  std::u16string command_line;
  std::optional<uint32_t> parent;
  bool running = false;
  uint32_t exit_code = 0;
  win32::SidBytes user;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::u16string FromUtf8(const std::string& text) {
  const auto converted = oru::text::MultiByteToUtf16(text.data(), text.data() + text.size());
  return std::u16string(converted.c_str(), converted.size());
}

// One argument as a command line of Windows' rules would carry it.
void AppendQuoted(std::u16string& line, const std::u16string& argument) {
  if (!line.empty()) line += u' ';
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) {
    line += argument;
    return;
  }
  line += u'"';
  size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
    else line.append(backslashes, u'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, u'\\');
  line += u'"';
}

std::optional<ProcessFacts> FromTable(uint32_t pid) {
  std::optional<ProcessFacts> facts;
  for (const auto& record : win32::ProcessRecords()) {
    if (record.pid != pid) continue;
    ProcessFacts f;
    f.pid = pid;
    f.from_table = true;
    f.image = record.application_name;
    f.image_file = oru::text::Utf16ToMultiByte(record.application_name.data(),
                                               record.application_name.data() + record.application_name.size())
                       .c_str();
    f.command_line = record.command_line;
    // The table's processes are the host's children.
    f.parent = static_cast<uint32_t>(::getpid());
    f.running = !record.exited;
    f.exit_code = record.exited ? record.exit_code : 0;
    f.user = record.user;
    facts = std::move(f);  // the latest process of that id counts
  }
  return facts;
}

std::optional<ProcessFacts> FromProc(const std::string& root, uint32_t pid) {
  const std::string folder = root + "/" + std::to_string(pid);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  ProcessFacts f;
  f.pid = pid;
  char target[PATH_MAX];
  const ssize_t n = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    f.image = FromUtf8(std::string(target, static_cast<size_t>(n)));
    f.image_file = folder + "/exe";
  }
  const std::string arguments = ReadAll(folder + "/cmdline");
  for (size_t at = 0; at < arguments.size();) {
    const size_t end = std::min(arguments.find('\0', at), arguments.size());
    AppendQuoted(f.command_line, FromUtf8(arguments.substr(at, end - at)));
    at = end + 1;
  }
  // stat: "pid (name) state ppid ..."; the name may hold anything, so the
  // fields are read after its last parenthesis.
  const std::string stat_line = ReadAll(folder + "/stat");
  const size_t close = stat_line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat_line.substr(close + 1));
    char state = 0;
    uint32_t parent = 0;
    if (fields >> state >> parent) {
      f.running = state != 'Z' && state != 'X';
      f.parent = parent;
    }
  }
  std::istringstream status(ReadAll(folder + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    uint32_t uid = 0;
    if (ids >> uid) f.user = win32::MakeIdentityForUid(uid, u"", false).user;
    break;
  }
  return f;
}

class ImagePathObject final : public oru::UncountedObjectImpl<IProcessImagePath> {
 public:
  explicit ImagePathObject(std::u16string text) : m_text(std::move(text)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetText(oru::string16_t* text) override {
    if (text == nullptr) return oru::eInvalidArgument;
    *text = oru::string16_t(m_text.data(), m_text.size());
    return oru::sOk;
  }

 private:
  const std::u16string m_text;
};

class ImageObject final : public oru::UncountedObjectImpl<IProcessImage> {
 public:
  ImageObject(oru::objptr_t<ProcessMonitorHost> monitor, std::u16string path, std::string file)
      : m_monitor(std::move(monitor)), m_path(std::move(path)), m_file(std::move(file)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetPath(IProcessImagePath** path) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (path == nullptr) return oru::eInvalidArgument;
    *path = new ImagePathObject(m_path);
    return oru::sOk;
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (size == nullptr) return oru::eInvalidArgument;
    struct stat st {};
    if (m_file.empty()) return kNotFound;
    if (::stat(m_file.c_str(), &st) != 0) return FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return oru::sOk;
  }
  oru::result_t Open(uint32_t, uint32_t, uint32_t, uint32_t, oru::IIO** io) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (io == nullptr) return oru::eInvalidArgument;
    *io = nullptr;
    if (m_file.empty()) return kNotFound;
    // Only reading is ever granted, whatever the caller asked.
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    *io = MakeReadOnlyFileIo(fd).detach();
    return oru::sOk;
  }

 private:
  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  const std::u16string m_path;
  const std::string m_file;
};

std::optional<ProcessFacts> Lookup(const ProcessMonitorHost& monitor, uint32_t pid) {
  if (auto facts = FromTable(pid)) return facts;
  return FromProc(monitor.ProcRoot(), pid);
}

class ProcessObject final : public oru::UncountedObjectImpl<IMonitoredProcess> {
 public:
  ProcessObject(oru::objptr_t<ProcessMonitorHost> monitor, uint32_t pid)
      : m_monitor(std::move(monitor)), m_pid(pid) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetProcessId(uint32_t* pid) override {
    if (pid == nullptr) return oru::eInvalidArgument;
    *pid = m_pid;
    return oru::sOk;
  }
  oru::result_t GetImage(IProcessImage** image) override {
    if (image == nullptr) return oru::eInvalidArgument;
    const auto facts = Facts();
    if (!facts) return Missing();
    if (facts->image.empty()) return kNotFound;
    *image = new ImageObject(m_monitor, facts->image, facts->image_file);
    return oru::sOk;
  }
  // Nothing here runs in a sandbox.
  oru::result_t QuerySandbox() override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    return 1;
  }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t GetParent(IMonitoredProcess** parent) override {
    if (parent == nullptr) return oru::eInvalidArgument;
    const auto facts = Facts();
    if (!facts) return Missing();
    if (!facts->parent || *facts->parent == 0) return kNotFound;
    return m_monitor->GetProcess(*facts->parent, parent);
  }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t QueryTermination(uint32_t* exit_code) override {
    if (exit_code == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    const auto facts = Lookup(*m_monitor, m_pid);
    *exit_code = facts ? facts->exit_code : 0;
    return facts && facts->running ? 1 : 0;
  }
  oru::result_t GetDescription(oru::string16_t* first, oru::string16_t* command_line,
                               oru::string16_t* third) override {
    if (first == nullptr || command_line == nullptr || third == nullptr) return oru::eInvalidArgument;
    const auto facts = Facts();
    if (!facts) return Missing();
    *first = oru::string16_t(facts->image.data(), facts->image.size());
    *command_line = oru::string16_t(facts->command_line.data(), facts->command_line.size());
    *third = oru::string16_t();
    return oru::sOk;
  }
  oru::result_t GetUserSid(oru::vector_t<uint8_t>* sid) override {
    if (sid == nullptr) return oru::eInvalidArgument;
    const auto facts = Facts();
    if (!facts) return Missing();
    if (facts->user.empty()) return kNotFound;
    sid->clear();
    for (const uint8_t b : facts->user) sid->push_back(b);
    return oru::sOk;
  }

 private:
  std::optional<ProcessFacts> Facts() const {
    if (m_monitor->Failure() != 0) return std::nullopt;
    return Lookup(*m_monitor, m_pid);
  }
  oru::result_t Missing() const {
    const oru::result_t failure = m_monitor->Failure();
    return failure != 0 ? failure : kNotFound;
  }

  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  const uint32_t m_pid;
};

// The application-control objects: a process, its application and the
// executable module, all read from the process's facts when asked.
class ModuleObject final : public oru::UncountedObjectImpl<app_ctrl::IModuleInfo> {
 public:
  ModuleObject(oru::objptr_t<ProcessMonitorHost> monitor, std::u16string path)
      : m_monitor(std::move(monitor)), m_path(std::move(path)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetPath(oru::string16_t* path) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (path == nullptr) return oru::eInvalidArgument;
    *path = oru::string16_t(m_path.data(), m_path.size());
    return oru::sOk;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  // Linux executables carry no version resource: only what the host was
  // told of the module.
  oru::result_t GetVersion(app_ctrl::ModuleVersionInfo* version) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (version == nullptr) return oru::eInvalidArgument;
    return m_monitor->ModuleVersion(m_path, version) ? oru::sOk : kNotFound;
  }

 private:
  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  const std::u16string m_path;
};

class ApplicationObject final : public oru::UncountedObjectImpl<app_ctrl::IApplication> {
 public:
  ApplicationObject(oru::objptr_t<ProcessMonitorHost> monitor, std::u16string path)
      : m_monitor(std::move(monitor)), m_path(std::move(path)) {}
  oru::result_t GetId(uint64_t* id) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (id == nullptr) return oru::eInvalidArgument;
    *id = m_monitor->ApplicationId(m_path);
    return oru::sOk;
  }
  oru::result_t GetExecutableModule(app_ctrl::IModuleInfo** module) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (module == nullptr) return oru::eInvalidArgument;
    *module = new ModuleObject(m_monitor, m_path);
    return oru::sOk;
  }

 private:
  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  const std::u16string m_path;
};

class AppProcessObject final : public oru::UncountedObjectImpl<app_ctrl::IProcess> {
 public:
  AppProcessObject(oru::objptr_t<ProcessMonitorHost> monitor, uint32_t pid)
      : m_monitor(std::move(monitor)), m_pid(pid) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetApplication(app_ctrl::IApplication** application) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (application == nullptr) return oru::eInvalidArgument;
    *application = nullptr;
    const auto facts = Lookup(*m_monitor, m_pid);
    if (!facts || facts->image.empty()) return kNotFound;
    *application = new ApplicationObject(m_monitor, facts->image);
    return oru::sOk;
  }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  // Processes here run their own executables: none is hosted.
  oru::result_t GetHostApplication(app_ctrl::IApplication** application) override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    if (application == nullptr) return oru::eInvalidArgument;
    if (!Lookup(*m_monitor, m_pid)) return kNotFound;
    return oru::sFalse;
  }

 private:
  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  const uint32_t m_pid;
};

class EnumeratorObject final : public oru::UncountedObjectImpl<IProcessEnumerator> {
 public:
  explicit EnumeratorObject(oru::objptr_t<ProcessMonitorHost> monitor) : m_monitor(std::move(monitor)) { Reset(); }

  // A snapshot of the running processes: the table's, then procfs's.
  oru::result_t Reset() override {
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    m_pids.clear();
    m_next = 0;
    for (const auto& record : win32::ProcessRecords()) {
      if (!record.exited) m_pids.push_back(record.pid);
    }
    if (DIR* dir = ::opendir(m_monitor->ProcRoot().c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<uint32_t>(std::stoul(name));
        if (std::find(m_pids.begin(), m_pids.end(), pid) == m_pids.end()) m_pids.push_back(pid);
      }
      ::closedir(dir);
    }
    return oru::sOk;
  }
  oru::result_t Next(IMonitoredProcess** process) override {
    if (process == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t failure = m_monitor->Failure(); failure != 0) return failure;
    while (m_next < m_pids.size()) {
      const uint32_t pid = m_pids[m_next++];
      // One that ended since the snapshot is passed over.
      if (m_monitor->GetProcess(pid, process) == oru::sOk) return oru::sOk;
    }
    return oru::sFalse;
  }

 private:
  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  std::vector<uint32_t> m_pids;
  size_t m_next = 0;
};

}  // namespace

oru::objptr_t<oru::IIO> MakeReadOnlyFileIo(int fd) { return oru::objptr_t<oru::IIO>(new ReadOnlyFileIo(fd)); }

oru::objptr_t<ProcessMonitorHost> ProcessMonitorHost::Create(std::string proc_root) {
  return oru::objptr_t<ProcessMonitorHost>(new ProcessMonitorHost(std::move(proc_root)));
}

oru::result_t ProcessMonitorHost::GetEnumerator(IProcessEnumerator** enumerator) {
  if (const oru::result_t failure = m_failure.load(); failure != 0) return failure;
  if (enumerator == nullptr) return oru::eInvalidArgument;
  *enumerator = new EnumeratorObject(oru::objptr_t<ProcessMonitorHost>::share(this));
  return oru::sOk;
}

oru::result_t ProcessMonitorHost::GetApplicationProcess(uint64_t pid, app_ctrl::IProcess** process) {
  if (const oru::result_t failure = m_failure.load(); failure != 0) return failure;
  if (process == nullptr) return oru::eInvalidArgument;
  *process = nullptr;
  if (pid > UINT32_MAX || !Lookup(*this, static_cast<uint32_t>(pid))) return kNotFound;
  *process = new AppProcessObject(oru::objptr_t<ProcessMonitorHost>::share(this), static_cast<uint32_t>(pid));
  return oru::sOk;
}

void ProcessMonitorHost::SetModuleVersion(const std::u16string& path, const std::array<std::u16string, 4>& texts) {
  std::lock_guard lock(m_mutex);
  m_versions[path] = texts;
}

uint64_t ProcessMonitorHost::ApplicationId(const std::u16string& path) {
  std::lock_guard lock(m_mutex);
  const auto [it, added] = m_application_ids.emplace(path, m_application_ids.size() + 1);
  return it->second;
}

bool ProcessMonitorHost::ModuleVersion(const std::u16string& path, app_ctrl::ModuleVersionInfo* version) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_versions.find(path);
  if (it == m_versions.end()) return false;
  for (size_t i = 0; i < 4; ++i) version->texts[i] = oru::string16_t(it->second[i].data(), it->second[i].size());
  return true;
}

oru::result_t ProcessMonitorHost::GetProcess(uint32_t pid, IMonitoredProcess** process) {
  if (const oru::result_t failure = m_failure.load(); failure != 0) return failure;
  if (process == nullptr) return oru::eInvalidArgument;
  *process = nullptr;
  if (!Lookup(*this, pid)) return kNotFound;
  *process = new ProcessObject(oru::objptr_t<ProcessMonitorHost>::share(this), pid);
  return oru::sOk;
}

oru::result_t RegisterProcessMonitor(ServiceLocator& locator, oru::objptr_t<ProcessMonitorHost>* out) {
  const auto monitor = ProcessMonitorHost::Create();
  const oru::result_t rc = locator.Register(IProcessMonitor::iid, monitor.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = monitor;
  return rc;
}

}  // namespace oru_host
