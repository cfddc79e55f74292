#include "win32/processes/processes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/signal_object.h"
#include "win32/security/identity_internal.h"
#include "win32/security/identity_model.h"
#include "win32/security/rpc_context.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kFirstPid = 0x4000;
// Where a started executable finds the read end of its start gate.
constexpr const char* kStartGateVariable = "ZTR_START_GATE";
constexpr int kStartGateFd = 3;

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The token behind `handle` when it has every right of `needed`; null with
// the last error set otherwise.
std::shared_ptr<detail::TokenObject> TokenWith(HANDLE handle, DWORD needed) {
  std::shared_ptr<detail::TokenObject> object = detail::ReferenceToken(handle);
  if (object == nullptr) return nullptr;
  if ((object->access & needed) != needed) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return object;
}

BOOL OutToken(HANDLE* out, std::shared_ptr<detail::TokenState> state, DWORD access) {
  HANDLE made = detail::InsertToken(std::move(state), access);
  if (made == nullptr) return kFalse;
  *out = made;
  return kTrue;
}

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

std::u16string ImageName(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return LowerAscii(cut == std::u16string::npos ? path : path.substr(cut + 1));
}

// One created process: its record, its gate and its end.
class ProcessState final : public ChildProcess {
 public:
  explicit ProcessState(ProcessRecord record) : m_record(std::move(record)) {}

  DWORD pid() const override { return m_record.pid; }
  const std::u16string& command_line() const override { return m_record.command_line; }
  const std::vector<std::u16string>& environment() const override { return m_record.environment; }

  bool WaitForTermination(DWORD timeout_ms) override {
    std::unique_lock lock(m_channel->mutex);
    return GetClock().WaitUntil(m_channel, lock, timeout_ms, [this] { return m_record.terminated; });
  }

  // True once the process ended, waiting up to `timeout_ms`; false too
  // when a call was queued to the thread waiting alertably (apc.h), as for
  // the layer's other objects.
  bool WaitForExit(DWORD timeout_ms) {
    std::unique_lock lock(m_channel->mutex);
    return detail::WaitReadyOrAlerted(m_channel, lock, timeout_ms, [this] { return m_record.exited; });
  }

  // A real child of RegisterProcessExecutable: killed when terminated, let
  // run by a byte through its gate.
  void SetNative(pid_t child, int gate_fd) {
    std::lock_guard lock(m_channel->mutex);
    m_native = child;
    m_gate_fd = gate_fd;
  }

  // The previous suspend count; starts the program at the first call.
  DWORD Resume(const ProcessProgram& program, const std::shared_ptr<detail::TokenState>& token,
               const std::shared_ptr<ProcessState>& self, std::vector<std::thread>& threads) {
    {
      std::lock_guard lock(m_channel->mutex);
      if (m_record.resumed) return 0;
      m_record.resumed = true;
      if (m_native != 0) {
        if (m_gate_fd >= 0) {
          // A child that has left already must not bring the caller down
          // with SIGPIPE.
          const char open = 1;
          while (::send(m_gate_fd, &open, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
          }
          ::close(m_gate_fd);
          m_gate_fd = -1;
        }
        return 1;
      }
      if (m_record.exited) return 1;
    }
    threads.emplace_back([program, token, self] { self->Run(program, token); });
    return 1;
  }

  // Ends the process unless it ended: false when it had. A real child that
  // is terminated is killed; its gate closes, so it never starts.
  bool End(DWORD exit_code, bool terminated) {
    std::lock_guard lock(m_channel->mutex);
    if (m_gate_fd >= 0) {
      ::close(m_gate_fd);
      m_gate_fd = -1;
    }
    if (m_record.exited) return false;
    m_record.exited = true;
    m_record.terminated = terminated;
    m_record.exit_code = exit_code;
    if (terminated && m_native != 0) ::kill(m_native, SIGKILL);
    m_channel->cv.notify_all();
    // A wait on several objects sleeps on the generation, not on this
    // channel: an end it did not hear of would leave it asleep.
    detail::NoteSignal();
    return true;
  }

  ProcessRecord Record() const {
    std::lock_guard lock(m_channel->mutex);
    return m_record;
  }

  DWORD ExitCode() const {
    std::lock_guard lock(m_channel->mutex);
    return m_record.exit_code;
  }

 private:
  void Run(const ProcessProgram& program, const std::shared_ptr<detail::TokenState>& token) {
    // The program's calls arrive as a client's over the channel: in its
    // identity, in a call context with its pid.
    HANDLE own = detail::InsertToken(token, TOKEN_ALL_ACCESS);
    if (own != nullptr) {
      ImpersonateLoggedOnUser(own);
      CloseHandle(own);
    }
    DWORD exit_code = 0;
    {
      ScopedRpcCallContext context(m_record.pid);
      exit_code = program(*this);
    }
    RevertToSelf();
    End(exit_code, false);
    RemoveProcess(m_record.pid);
  }

  std::shared_ptr<WaitChannel> m_channel = std::make_shared<WaitChannel>();
  ProcessRecord m_record;
  pid_t m_native = 0;
  int m_gate_fd = -1;
};

class ProcessHandleObject final : public KernelObject {
 public:
  explicit ProcessHandleObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
  DWORD Wait(DWORD timeout_ms) override { return state->WaitForExit(timeout_ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
  const std::shared_ptr<ProcessState> state;
};

class ThreadHandleObject final : public KernelObject {
 public:
  ThreadHandleObject(std::shared_ptr<ProcessState> state, ProcessProgram program,
                     std::shared_ptr<detail::TokenState> token)
      : state(std::move(state)), program(std::move(program)), token(std::move(token)) {}
  DWORD Wait(DWORD timeout_ms) override { return state->WaitForExit(timeout_ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
  const std::shared_ptr<ProcessState> state;
  const ProcessProgram program;
  const std::shared_ptr<detail::TokenState> token;
};

struct Table {
  std::mutex mutex;
  std::map<std::u16string, ProcessProgram> programs;
  std::map<std::u16string, std::string> executables;
  std::vector<std::shared_ptr<ProcessState>> processes;
  std::vector<std::thread> threads;
  std::vector<std::u16string> environment;
  DWORD next_pid = kFirstPid;
};

Table& TheTable() {
  static Table* table = new Table();
  return *table;
}

std::vector<char16_t> MakeBlock(const std::vector<std::u16string>& strings) {
  std::vector<char16_t> block;
  for (const std::u16string& s : strings) {
    block.insert(block.end(), s.begin(), s.end());
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  if (strings.empty()) block.push_back(u'\0');
  return block;
}

}  // namespace

BOOL DuplicateTokenEx(HANDLE existing, DWORD access, SECURITY_ATTRIBUTES*, SECURITY_IMPERSONATION_LEVEL level,
                      TOKEN_TYPE type, HANDLE* token) noexcept {
  if (FailOnDemand("DuplicateTokenEx")) return kFalse;
  if (token == nullptr || level < SecurityAnonymous || level > SecurityDelegation ||
      (type != TokenPrimary && type != TokenImpersonation)) {
    return Fail(kErrorInvalidParameter);
  }
  try {
    std::shared_ptr<detail::TokenObject> source = TokenWith(existing, TOKEN_DUPLICATE);
    if (source == nullptr) return kFalse;
    return OutToken(token, source->state->Duplicate(), access);
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL CreateRestrictedToken(HANDLE existing, DWORD flags, DWORD disable_sid_count, SID_AND_ATTRIBUTES*,
                           DWORD delete_privilege_count, LUID_AND_ATTRIBUTES*, DWORD restricted_sid_count,
                           SID_AND_ATTRIBUTES*, HANDLE* token) noexcept {
  if (FailOnDemand("CreateRestrictedToken")) return kFalse;
  if (token == nullptr || (flags & ~DISABLE_MAX_PRIVILEGE) != 0 || disable_sid_count != 0 ||
      delete_privilege_count != 0 || restricted_sid_count != 0) {
    return Fail(kErrorInvalidParameter);
  }
  try {
    std::shared_ptr<detail::TokenObject> source = TokenWith(existing, TOKEN_DUPLICATE);
    if (source == nullptr) return kFalse;
    std::shared_ptr<detail::TokenState> copy = source->state->Duplicate();
    if ((flags & DISABLE_MAX_PRIVILEGE) != 0) {
      LUID change_notify{};
      LookupPrivilegeLuid(u"SeChangeNotifyPrivilege", &change_notify);
      std::lock_guard lock(copy->mutex);
      std::erase_if(copy->identity.privileges, [&](const IdentityPrivilege& p) {
        return p.luid.LowPart != change_notify.LowPart || p.luid.HighPart != change_notify.HighPart;
      });
    }
    return OutToken(token, std::move(copy), source->access);
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, const void* information,
                         DWORD length) noexcept {
  if (FailOnDemand("SetTokenInformation")) return kFalse;
  if (information_class != TokenSessionId || information == nullptr || length != sizeof(DWORD)) {
    return Fail(kErrorInvalidParameter);
  }
  std::shared_ptr<detail::TokenObject> object = TokenWith(token, TOKEN_ADJUST_DEFAULT);
  if (object == nullptr) return kFalse;
  DWORD session = 0;
  std::memcpy(&session, information, sizeof session);
  object->state->session_id = session;
  return kTrue;
}

BOOL InitializeProcThreadAttributeList(PROC_THREAD_ATTRIBUTE_LIST* list, DWORD count, DWORD flags,
                                       size_t* size) noexcept {
  if (FailOnDemand("InitializeProcThreadAttributeList")) return kFalse;
  if (size == nullptr || flags != 0) return Fail(kErrorInvalidParameter);
  const size_t needed =
      offsetof(PROC_THREAD_ATTRIBUTE_LIST, entries) + std::max<DWORD>(count, 1) * sizeof(PROC_THREAD_ATTRIBUTE_ENTRY);
  if (list == nullptr || *size < needed) {
    *size = needed;
    return Fail(kErrorInsufficientBuffer);
  }
  list->capacity = count;
  list->count = 0;
  return kTrue;
}

BOOL UpdateProcThreadAttribute(PROC_THREAD_ATTRIBUTE_LIST* list, DWORD flags, uintptr_t attribute, void* value,
                               size_t size, void* previous_value, size_t* return_size) noexcept {
  if (FailOnDemand("UpdateProcThreadAttribute")) return kFalse;
  if (list == nullptr || flags != 0 || attribute != PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY || value == nullptr ||
      size != sizeof(DWORD) || previous_value != nullptr || return_size != nullptr) {
    return Fail(kErrorInvalidParameter);
  }
  if (list->count >= list->capacity) return Fail(kErrorInsufficientBuffer);
  list->entries[list->count++] = PROC_THREAD_ATTRIBUTE_ENTRY{attribute, value, size};
  return kTrue;
}

void DeleteProcThreadAttributeList(PROC_THREAD_ATTRIBUTE_LIST* list) noexcept {
  if (list != nullptr) list->count = 0;
}

BOOL CreateEnvironmentBlock(void** environment, HANDLE token, BOOL) noexcept {
  if (FailOnDemand("CreateEnvironmentBlock")) return kFalse;
  if (environment == nullptr) return Fail(kErrorInvalidParameter);
  if (TokenWith(token, TOKEN_QUERY) == nullptr) return kFalse;
  try {
    std::vector<char16_t> block;
    {
      Table& t = TheTable();
      std::lock_guard lock(t.mutex);
      block = MakeBlock(t.environment);
    }
    auto* copy = new char16_t[block.size()];
    std::copy(block.begin(), block.end(), copy);
    *environment = copy;
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL DestroyEnvironmentBlock(void* environment) noexcept {
  delete[] static_cast<char16_t*>(environment);
  return kTrue;
}

void SetEnvironmentBlockStrings(std::vector<std::u16string> strings) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.environment = std::move(strings);
}

std::vector<std::u16string> EnvironmentBlockStrings(const void* environment) {
  std::vector<std::u16string> strings;
  const auto* at = static_cast<const char16_t*>(environment);
  if (at == nullptr) return strings;
  while (*at != u'\0') {
    std::u16string one(at);
    at += one.size() + 1;
    strings.push_back(std::move(one));
  }
  return strings;
}

void RegisterProcessProgram(std::u16string image, ProcessProgram program) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  image = LowerAscii(std::move(image));
  t.executables.erase(image);
  t.programs[std::move(image)] = std::move(program);
}

void RegisterProcessExecutable(std::u16string image, std::string linux_path) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  image = LowerAscii(std::move(image));
  t.programs.erase(image);
  t.executables[std::move(image)] = std::move(linux_path);
}

bool AwaitStartGate() noexcept {
  const char* gate = std::getenv(kStartGateVariable);
  if (gate == nullptr || *gate == '\0') return true;
  const int fd = std::atoi(gate);
  ::unsetenv(kStartGateVariable);
  char opened = 0;
  ssize_t got = 0;
  while ((got = ::read(fd, &opened, 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return got == 1;
}

namespace {

// The child shares the service's "Global\" events (named_objects.h).
void AddEventScope(std::vector<std::string>& variables) {
  const std::string prefix = std::string(kNamedEventScopeVariable) + "=";
  std::erase_if(variables, [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
  variables.push_back(prefix + NamedEventScope());
}

// How a real child is started beyond its command line and block.
struct SpawnOptions {
  // The file exec runs when it is not `path` itself (a sealed copy).
  std::string exec_path;
  // The caller's own variables instead of the record's block.
  bool inherit_environment = false;
  std::string folder;
  // The account the child runs as, when not the caller's.
  std::optional<uid_t> uid;
  gid_t gid = 0;
};

// fork and exec for a child that runs as another account, which posix_spawn
// cannot give it: 0 or the errno that kept the child from its exec. Only
// system calls run between the fork and the exec.
int ForkExec(pid_t* child, const char* path, const int gate_fd, const SpawnOptions& options, char* const* argv,
             char* const* envp) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const uid_t uid = *options.uid;
  const gid_t gid = options.gid;
  const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) {
    int error = 0;
    if (gate_fd >= 0 && ::dup2(gate_fd, kStartGateFd) < 0) error = errno;
    if (error == 0 && folder != nullptr && ::chdir(folder) != 0) error = errno;
    if (error == 0 && ::syscall(SYS_setgroups, 1, &gid) != 0) error = errno;
    if (error == 0 && ::syscall(SYS_setresgid, gid, gid, gid) != 0) error = errno;
    if (error == 0 && ::syscall(SYS_setresuid, uid, uid, uid) != 0) error = errno;
    if (error == 0) {
      ::execve(path, argv, envp);
      error = errno;
    }
    while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  *child = pid;
  return 0;
}

// Starts `path` as a real child: the record's pid is the child's. Suspended,
// it waits behind its start gate. Holds nothing of the table's lock.
BOOL SpawnExecutable(const std::string& path, ProcessRecord record, const Identity& identity, DWORD creation_flags,
                     PROCESS_INFORMATION* process_information, const SpawnOptions& options = {}) {
  const std::vector<std::u16string> arguments = SplitCommandLine(record.command_line.c_str());
  std::vector<std::string> texts{path};
  for (size_t i = 1; i < arguments.size(); ++i) texts.push_back(detail::Utf16ToUtf8(arguments[i]));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const bool suspended = (creation_flags & CREATE_SUSPENDED) != 0;
  std::vector<std::string> variables;
  if (options.inherit_environment) {
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
      if (std::strncmp(*at, kStartGateVariable, std::strlen(kStartGateVariable)) != 0) variables.emplace_back(*at);
    }
  } else {
    for (const std::u16string& variable : record.environment) variables.push_back(detail::Utf16ToUtf8(variable));
  }
  AddEventScope(variables);
  int gate[2] = {-1, -1};
  if (suspended) {
    // A socket pair rather than a pipe, so that opening the gate can refuse
    // SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) return Fail(kErrorNotEnoughMemory);
    if (gate[0] == kStartGateFd) {
      // A dup2 onto itself would leave it closed at exec.
      const int moved = ::fcntl(gate[0], F_DUPFD_CLOEXEC, kStartGateFd + 1);
      ::close(gate[0]);
      gate[0] = moved;
      if (moved < 0) {
        ::close(gate[1]);
        return Fail(kErrorNotEnoughMemory);
      }
    }
    variables.push_back(std::string(kStartGateVariable) + "=" + std::to_string(kStartGateFd));
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string& image = options.exec_path.empty() ? path : options.exec_path;
  pid_t child = 0;
  int spawned = 0;
  if (options.uid) {
    spawned = ForkExec(&child, image.c_str(), gate[0], options, argv.data(), envp.data());
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (suspended) posix_spawn_file_actions_adddup2(&actions, gate[0], kStartGateFd);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    spawned = posix_spawn(&child, image.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  if (gate[0] >= 0) ::close(gate[0]);
  if (spawned != 0) {
    if (gate[1] >= 0) ::close(gate[1]);
    return Fail(spawned == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
  }
  record.pid = static_cast<DWORD>(child);
  record.resumed = !suspended;
  record.linux_uid = options.uid ? *options.uid : ::geteuid();
  auto state = std::make_shared<ProcessState>(record);
  state->SetNative(child, gate[1]);
  AddProcess(record.pid, identity, u"\\Device\\HarddiskVolume1" + record.application_name, record.session);
  Table& t = TheTable();
  {
    std::lock_guard lock(t.mutex);
    t.processes.push_back(state);
    t.threads.emplace_back([state, child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      state->End(WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1, false);
      RemoveProcess(state->pid());
    });
  }
  HANDLE process = InsertHandle(std::make_shared<ProcessHandleObject>(state));
  HANDLE thread = InsertHandle(std::make_shared<ThreadHandleObject>(state, ProcessProgram(), nullptr));
  if (process == nullptr || thread == nullptr) {
    state->End(1, true);
    if (process != nullptr) CloseHandle(process);
    if (thread != nullptr) CloseHandle(thread);
    return Fail(kErrorNotEnoughMemory);
  }
  *process_information = PROCESS_INFORMATION{process, thread, record.pid, record.pid};
  return kTrue;
}

// The Linux account of a model user: uid 0 for S-1-5-18, uid u for the
// account domain + RID 1000 + u, when the system knows that uid.
std::optional<std::pair<uid_t, gid_t>> ModelAccount(const SidBytes& user) {
  const SidBytes system{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  uid_t uid = 0;
  if (user != system) {
    const SidBytes domain = GetAccountDomainSid();
    if (domain.size() < 8 || user.size() != domain.size() + 4 || user[1] != domain[1] + 1 ||
        !std::equal(domain.begin() + 2, domain.end(), user.begin() + 2) || user[0] != domain[0]) {
      return std::nullopt;
    }
    DWORD rid = 0;
    std::memcpy(&rid, user.data() + domain.size(), sizeof rid);
    if (rid < 1000) return std::nullopt;
    uid = static_cast<uid_t>(rid - 1000);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::make_pair(uid, found->pw_gid);
}

// A program file without the execute bit runs only when nobody but the
// service (or the superuser) can have written it: a regular file of either,
// writable by neither group nor others, in a folder alike. It runs from a
// sealed copy of what was read through one descriptor, so a later change of
// the path reaches nothing. The copy's descriptor, or -1 with the error.
int SealedImageOfServiceFile(const std::string& path, DWORD* error) {
  *error = kErrorFileNotFound;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) *error = kErrorAccessDenied;
    return -1;
  }
  struct stat st{};
  const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  struct stat folder_st{};
  auto owned = [](const struct stat& s) {
    return (s.st_uid == 0 || s.st_uid == ::geteuid()) && (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owned(st) || ::stat(folder.c_str(), &folder_st) != 0 ||
      !owned(folder_st)) {
    ::close(fd);
    *error = kErrorAccessDenied;
    return -1;
  }
  const int copy = ::memfd_create("ztr-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) {
    ::close(fd);
    *error = kErrorNotEnoughMemory;
    return -1;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *error = kErrorAccessDenied;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(copy, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ::close(fd);
        ::close(copy);
        *error = kErrorNotEnoughMemory;
        return -1;
      }
      done += put;
    }
  }
  ::close(fd);
  if (*error == kErrorAccessDenied ||
      ::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(copy);
    *error = kErrorAccessDenied;
    return -1;
  }
  *error = 0;
  return copy;
}

}  // namespace

BOOL CreateProcessAsUserW(HANDLE token, const char16_t* application_name, char16_t* command_line,
                          SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL, DWORD creation_flags,
                          void* environment, const char16_t*, STARTUPINFOW* startup_info,
                          PROCESS_INFORMATION* process_information) noexcept {
  if (FailOnDemand("CreateProcessAsUserW")) return kFalse;
  if (startup_info == nullptr || process_information == nullptr || application_name == nullptr) {
    return Fail(kErrorInvalidParameter);
  }
  const bool extended = (creation_flags & EXTENDED_STARTUPINFO_PRESENT) != 0;
  if (startup_info->cb != (extended ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW))) {
    return Fail(kErrorInvalidParameter);
  }
  try {
    std::shared_ptr<detail::TokenObject> object = detail::ReferenceToken(token);
    if (object == nullptr) return Fail(kErrorInvalidHandle);
    const Identity identity = object->state->Snapshot();

    ProcessRecord record;
    record.session = object->state->session_id;
    record.user = identity.user;
    record.privileges = identity.privileges;
    record.application_name = application_name;
    record.command_line = command_line != nullptr ? std::u16string(command_line) : std::u16string();
    record.desktop = startup_info->lpDesktop != nullptr ? std::u16string(startup_info->lpDesktop) : std::u16string();
    record.creation_flags = creation_flags;
    record.startup = extended ? StartupKind::Extended : StartupKind::Plain;
    if (extended) {
      const PROC_THREAD_ATTRIBUTE_LIST* list = reinterpret_cast<STARTUPINFOEXW*>(startup_info)->lpAttributeList;
      for (DWORD i = 0; list != nullptr && i < list->count; ++i) {
        if (list->entries[i].attribute != PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY) continue;
        DWORD policy = 0;
        std::memcpy(&policy, list->entries[i].value, sizeof policy);
        record.child_process_policy = policy;
      }
    }
    record.environment = EnvironmentBlockStrings(environment);

    Table& t = TheTable();
    std::unique_lock lock(t.mutex);
    auto program = t.programs.find(ImageName(record.application_name));
    if (program == t.programs.end()) {
      const auto executable = t.executables.find(ImageName(record.application_name));
      if (executable == t.executables.end()) return Fail(kErrorFileNotFound);
      const std::string path = executable->second;
      lock.unlock();
      // The child runs as the token's account only where the service may
      // hand one out; elsewhere it stays the service's own.
      SpawnOptions options;
      if (::geteuid() == 0) {
        if (const auto account = ModelAccount(identity.user); account && account->first != 0) {
          options.uid = account->first;
          options.gid = account->second;
        }
      }
      return SpawnExecutable(path, std::move(record), identity, creation_flags, process_information, options);
    }
    record.pid = t.next_pid;
    t.next_pid += 4;
    auto state = std::make_shared<ProcessState>(record);
    std::shared_ptr<detail::TokenState> child_token = object->state->Duplicate();
    HANDLE process = InsertHandle(std::make_shared<ProcessHandleObject>(state));
    HANDLE thread = InsertHandle(std::make_shared<ThreadHandleObject>(state, program->second, child_token));
    if (process == nullptr || thread == nullptr) {
      if (process != nullptr) CloseHandle(process);
      if (thread != nullptr) CloseHandle(thread);
      return Fail(kErrorNotEnoughMemory);
    }
    t.processes.push_back(state);
    lock.unlock();
    AddProcess(record.pid, identity, u"\\Device\\HarddiskVolume1" + record.application_name, record.session);

    *process_information = PROCESS_INFORMATION{process, thread, record.pid, record.pid + 1};
    if ((creation_flags & CREATE_SUSPENDED) == 0) ResumeThread(thread);
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

std::vector<std::u16string> SplitCommandLine(const char16_t* command_line) {
  std::vector<std::u16string> arguments;
  if (command_line == nullptr) return arguments;
  const char16_t* at = command_line;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  // The program: no escapes, quotes only group.
  std::u16string program;
  bool quoted = false;
  for (; *at != u'\0' && (quoted || !blank(*at)); ++at) {
    if (*at == u'"') {
      quoted = !quoted;
    } else {
      program.push_back(*at);
    }
  }
  arguments.push_back(std::move(program));
  for (;;) {
    while (blank(*at)) ++at;
    if (*at == u'\0') break;
    std::u16string argument;
    quoted = false;
    while (*at != u'\0' && (quoted || !blank(*at))) {
      size_t slashes = 0;
      while (*at == u'\\') {
        ++slashes;
        ++at;
      }
      if (*at != u'"') {
        argument.append(slashes, u'\\');
        if (*at != u'\0' && (quoted || !blank(*at))) argument.push_back(*at++);
        continue;
      }
      argument.append(slashes / 2, u'\\');
      if (slashes % 2 == 1) {
        argument.push_back(u'"');
      } else if (quoted && at[1] == u'"') {
        argument.push_back(u'"');
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

BOOL CreateProcessW(const char16_t* application_name, char16_t* command_line, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD creation_flags, void* environment,
                    const char16_t* current_directory, STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information) noexcept {
  if (FailOnDemand("CreateProcessW")) return kFalse;
  if (startup_info == nullptr || process_information == nullptr || startup_info->cb != sizeof(STARTUPINFOW) ||
      (application_name == nullptr && command_line == nullptr)) {
    return Fail(kErrorInvalidParameter);
  }
  try {
    const std::vector<std::u16string> arguments =
        SplitCommandLine(command_line != nullptr ? command_line : application_name);
    ProcessRecord record;
    record.application_name = application_name != nullptr ? std::u16string(application_name) : arguments.front();
    record.command_line = command_line != nullptr ? std::u16string(command_line) : std::u16string();
    record.creation_flags = creation_flags;
    record.environment = EnvironmentBlockStrings(environment);
    std::shared_ptr<detail::TokenState> token = detail::ProcessToken();
    const Identity identity = token->Snapshot();
    record.user = identity.user;
    record.privileges = identity.privileges;
    record.session = token->session_id;

    Table& t = TheTable();
    std::unique_lock lock(t.mutex);
    auto program = t.programs.find(ImageName(record.application_name));
    if (program != t.programs.end()) {
      record.pid = t.next_pid;
      t.next_pid += 4;
      auto state = std::make_shared<ProcessState>(record);
      HANDLE process = InsertHandle(std::make_shared<ProcessHandleObject>(state));
      HANDLE thread = InsertHandle(std::make_shared<ThreadHandleObject>(state, program->second, token->Duplicate()));
      if (process == nullptr || thread == nullptr) {
        if (process != nullptr) CloseHandle(process);
        if (thread != nullptr) CloseHandle(thread);
        return Fail(kErrorNotEnoughMemory);
      }
      t.processes.push_back(state);
      lock.unlock();
      AddProcess(record.pid, identity, u"\\Device\\HarddiskVolume1" + record.application_name, record.session);
      *process_information = PROCESS_INFORMATION{process, thread, record.pid, record.pid + 1};
      if ((creation_flags & CREATE_SUSPENDED) == 0) ResumeThread(thread);
      return kTrue;
    }
    lock.unlock();

    std::string path;
    if (const DWORD error = ResolveNativePath(record.application_name.c_str(), &path); error != 0) return Fail(error);
    SpawnOptions options;
    int sealed = -1;
    if (::access(path.c_str(), X_OK) != 0) {
      DWORD error = 0;
      sealed = SealedImageOfServiceFile(path, &error);
      if (sealed < 0) return Fail(error);
      options.exec_path = "/proc/self/fd/" + std::to_string(sealed);
    }
    if ((creation_flags & CREATE_SUSPENDED) != 0 || sealed >= 0) {
      options.inherit_environment = environment == nullptr;
      if (current_directory != nullptr) {
        if (const DWORD error = ResolveNativePath(current_directory, &options.folder); error != 0) {
          if (sealed >= 0) ::close(sealed);
          return Fail(error);
        }
      }
      const BOOL started = SpawnExecutable(path, std::move(record), identity, creation_flags, process_information, options);
      if (sealed >= 0) ::close(sealed);
      return started;
    }
    std::vector<std::string> texts{path};
    for (size_t i = 1; i < arguments.size(); ++i) texts.push_back(detail::Utf16ToUtf8(arguments[i]));
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    if (environment != nullptr) {
      for (const std::u16string& variable : record.environment) variables.push_back(detail::Utf16ToUtf8(variable));
    } else {
      for (char** at = environ; at != nullptr && *at != nullptr; ++at) variables.emplace_back(*at);
    }
    AddEventScope(variables);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string folder;
    if (current_directory != nullptr) {
      if (const DWORD error = ResolveNativePath(current_directory, &folder); error != 0) return Fail(error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Fail(spawned == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);

    record.pid = static_cast<DWORD>(child);
    record.resumed = true;
    record.linux_uid = ::geteuid();
    auto state = std::make_shared<ProcessState>(record);
    lock.lock();
    t.processes.push_back(state);
    t.threads.emplace_back([state, child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      state->End(WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1, false);
    });
    lock.unlock();
    HANDLE process = InsertHandle(std::make_shared<ProcessHandleObject>(state));
    HANDLE thread = InsertHandle(std::make_shared<ProcessHandleObject>(state));
    *process_information = PROCESS_INFORMATION{process, thread, record.pid, record.pid};
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

DWORD ResumeThread(HANDLE thread) noexcept {
  if (FailOnDemand("ResumeThread")) return 0xFFFFFFFF;
  std::shared_ptr<ThreadHandleObject> object = ReferenceHandleAs<ThreadHandleObject>(thread);
  if (object == nullptr) return 0xFFFFFFFF;
  try {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    return object->state->Resume(object->program, object->token, object->state, t.threads);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0xFFFFFFFF;
  }
}

BOOL TerminateProcess(HANDLE process, DWORD exit_code) noexcept {
  if (FailOnDemand("TerminateProcess")) return kFalse;
  std::shared_ptr<ProcessHandleObject> object = ReferenceHandleAs<ProcessHandleObject>(process);
  if (object == nullptr) return kFalse;
  if (object->state->End(exit_code, true)) RemoveProcess(object->state->pid());
  return kTrue;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) noexcept {
  if (exit_code == nullptr) return Fail(kErrorInvalidParameter);
  std::shared_ptr<ProcessHandleObject> object = ReferenceHandleAs<ProcessHandleObject>(process);
  if (object == nullptr) return kFalse;
  *exit_code = object->state->ExitCode();
  return kTrue;
}

DWORD GetProcessId(HANDLE process) noexcept {
  std::shared_ptr<ProcessHandleObject> object = ReferenceHandleAs<ProcessHandleObject>(process);
  return object != nullptr ? object->state->pid() : 0;
}

namespace detail {

HANDLE OpenStartedProcess(DWORD pid) {
  Table& t = TheTable();
  std::shared_ptr<ProcessState> found;
  {
    std::lock_guard lock(t.mutex);
    for (auto it = t.processes.rbegin(); it != t.processes.rend(); ++it) {
      if ((*it)->pid() == pid) {
        found = *it;
        break;
      }
    }
  }
  if (found == nullptr || found->WaitForExit(0)) return nullptr;
  return InsertHandle(std::make_shared<ProcessHandleObject>(std::move(found)));
}

}  // namespace detail

std::vector<ProcessRecord> ProcessRecords() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<ProcessRecord> records;
  for (const auto& state : t.processes) records.push_back(state->Record());
  return records;
}

void ResetProcessTable() {
  Table& t = TheTable();
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<ProcessState>> processes;
  {
    std::lock_guard lock(t.mutex);
    threads.swap(t.threads);
    processes.swap(t.processes);
    t.programs.clear();
    t.executables.clear();
    t.environment.clear();
  }
  for (const auto& state : processes) {
    if (state->End(1, true)) RemoveProcess(state->pid());
  }
  for (std::thread& thread : threads) thread.join();
}

DWORD RtlGetNtGlobalFlags() noexcept { return 0; }

}  // namespace win32
