// Process creation over the identity model: token copies for a child
// (DuplicateTokenEx, CreateRestrictedToken, SetTokenInformation for the
// session), process-thread attribute lists, environment blocks of a token,
// and CreateProcessAsUserW with waits on and ends of the processes it starts.
//
// A started process is one of the layer's program table: a test (or the host)
// registers a program under an image file name, and the process runs it on a
// thread of its own. The thread impersonates the process's token and serves
// as a call context with the process's pid (rpc_context.h), so what the
// program calls in the service arrives as a client's call over the socket
// channel would. A process started suspended waits behind its start gate
// until ResumeThread. Its handle is signalled when the program returns (the
// exit code is its result) or TerminateProcess ends it; a terminated program
// learns it through ChildProcess::WaitForTermination.
//
// The process table records what each creation was given: token identity
// and session, desktop, command line, flags, start-up record kind and the
// child-process policy of an attribute list (recorded, not enforced).
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h) by its Windows name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/security/token.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// --- token copies ---

enum SECURITY_IMPERSONATION_LEVEL : int {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};

enum TOKEN_TYPE : int {
  TokenPrimary = 1,
  TokenImpersonation = 2,
};

inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

// A new token with a copy of the identity and session of `existing` (which
// needs TOKEN_DUPLICATE, else 5); the new handle has `access`. Level and
// type are taken as given (87 for unknown values).
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* token) noexcept;

// Every privilege removed except "SeChangeNotifyPrivilege".
inline constexpr DWORD DISABLE_MAX_PRIVILEGE = 0x1;

// A restricted copy of `existing` (TOKEN_DUPLICATE needed, else 5) with the
// access of the original handle. Only DISABLE_MAX_PRIVILEGE, or 0, with no
// SIDs to disable, privileges to delete or restricting SIDs (else 87).
BOOL CreateRestrictedToken(HANDLE existing, DWORD flags, DWORD disable_sid_count, SID_AND_ATTRIBUTES* sids_to_disable,
                           DWORD delete_privilege_count, LUID_AND_ATTRIBUTES* privileges_to_delete,
                           DWORD restricted_sid_count, SID_AND_ATTRIBUTES* sids_to_restrict, HANDLE* token) noexcept;

// TokenSessionId only (a DWORD; other classes or sizes 87); the token needs
// TOKEN_ADJUST_DEFAULT (else 5). Every handle of the token sees the new
// session.
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, const void* information,
                         DWORD length) noexcept;

// --- attribute lists ---

inline constexpr uintptr_t PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY = 0x0002000E;
inline constexpr DWORD PROCESS_CREATION_CHILD_PROCESS_RESTRICTED = 0x1;

struct PROC_THREAD_ATTRIBUTE_ENTRY {
  uintptr_t attribute;
  const void* value;
  size_t size;
};

// The list's own record, laid out in the caller's buffer.
struct PROC_THREAD_ATTRIBUTE_LIST {
  DWORD capacity;
  DWORD count;
  PROC_THREAD_ATTRIBUTE_ENTRY entries[1];
};

// A null `list` (or a short *size) is the size query: false with 122 and the
// size for `count` attributes in *size. Flags must be 0 (87).
BOOL InitializeProcThreadAttributeList(PROC_THREAD_ATTRIBUTE_LIST* list, DWORD count, DWORD flags,
                                       size_t* size) noexcept;
// Only the child-process policy with a DWORD value (else 87); a full list
// gives 122. The value is read when the process is created.
BOOL UpdateProcThreadAttribute(PROC_THREAD_ATTRIBUTE_LIST* list, DWORD flags, uintptr_t attribute, void* value,
                               size_t size, void* previous_value, size_t* return_size) noexcept;
void DeleteProcThreadAttributeList(PROC_THREAD_ATTRIBUTE_LIST* list) noexcept;

// --- environment blocks ---

// A copy of the block the layer gives every token: "NAME=value" texts, each
// zero-terminated, a further zero at the end. The token needs TOKEN_QUERY
// (else 5). Free it with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(void** environment, HANDLE token, BOOL inherit) noexcept;
BOOL DestroyEnvironmentBlock(void* environment) noexcept;
// The texts of every later block (by default none).
void SetEnvironmentBlockStrings(std::vector<std::u16string> strings);
// The texts of a block.
std::vector<std::u16string> EnvironmentBlockStrings(const void* environment);

// --- process creation ---

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD EXTENDED_STARTUPINFO_PRESENT = 0x00080000;

struct STARTUPINFOW {
  DWORD cb;
  char16_t* lpReserved;
  char16_t* lpDesktop;
  char16_t* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct STARTUPINFOEXW {
  STARTUPINFOW StartupInfo;
  PROC_THREAD_ATTRIBUTE_LIST* lpAttributeList;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// What a program sees of the process it runs in.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual DWORD pid() const = 0;
  virtual const std::u16string& command_line() const = 0;
  virtual const std::vector<std::u16string>& environment() const = 0;
  // True once TerminateProcess ended the process, waiting up to `timeout_ms`
  // on the installed clock for it.
  virtual bool WaitForTermination(DWORD timeout_ms) = 0;
};

// Runs as the process; its result is the exit code.
using ProcessProgram = std::function<DWORD(ChildProcess& process)>;

// A real program file standing for image file name `image` (compared as for
// RegisterProcessProgram): CreateProcessAsUserW starts it by posix_spawn on
// `linux_path` with the split arguments of the command line and the block's
// environment (none without one). The child enters the identity model
// under its real pid with the token's identity and session, so its calls
// over the socket channel are served as the token's. Suspended, it waits
// behind its start gate (AwaitStartGate) until ResumeThread; its handles
// answer its exit, TerminateProcess kills it. When the service runs as the
// superuser and the token's user is one the model maps to an account of the
// system (S-1-5-18 uid 0, the account domain + RID 1000 + u uid u), the
// child runs as that account (uid, its primary group); otherwise as the
// service's own. The record keeps the uid. Replaces one registered before.
void RegisterProcessExecutable(std::u16string image, std::string linux_path);

// Called first by a program that RegisterProcessExecutable names: returns
// once its creator resumed it (at once when it was not started suspended or
// by another way). False when the creator went away first.
bool AwaitStartGate() noexcept;

// The program of image file name `image` (the last element of the
// application name, compared without case); replaces one registered before.
void RegisterProcessProgram(std::u16string image, ProcessProgram program);

// `token` is the child's (a primary token; 6 for none). The application name
// names a registered program (else 2); the start-up record's size is that of
// STARTUPINFOW, or of STARTUPINFOEXW with EXTENDED_STARTUPINFO_PRESENT (else
// 87). The environment is a block of CreateEnvironmentBlock or null (none).
// The process enters the identity model's table while it runs. An image of
// RegisterProcessExecutable is started as that program.
BOOL CreateProcessAsUserW(HANDLE token, const char16_t* application_name, char16_t* command_line,
                          SECURITY_ATTRIBUTES* process_attributes, SECURITY_ATTRIBUTES* thread_attributes,
                          BOOL inherit_handles, DWORD creation_flags, void* environment,
                          const char16_t* current_directory, STARTUPINFOW* startup_info,
                          PROCESS_INFORMATION* process_information) noexcept;

// Opens the start gate of a suspended process (its main thread's handle):
// the previous suspend count (1, then 0); 0xFFFFFFFF with error 6 for another
// handle.
DWORD ResumeThread(HANDLE thread) noexcept;
// Ends the process with `exit_code` unless it has ended; error 6 for another
// handle.
BOOL TerminateProcess(HANDLE process, DWORD exit_code) noexcept;
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) noexcept;
DWORD GetProcessId(HANDLE process) noexcept;

// --- the process table, for tests ---

enum class StartupKind { Plain, Extended };

struct ProcessRecord {
  DWORD pid = 0;
  DWORD session = 0;  // the token's session
  SidBytes user;
  std::vector<IdentityPrivilege> privileges;
  std::u16string application_name;
  std::u16string command_line;
  std::u16string desktop;
  DWORD creation_flags = 0;
  StartupKind startup = StartupKind::Plain;
  std::optional<DWORD> child_process_policy;
  std::vector<std::u16string> environment;
  bool resumed = false;
  bool exited = false;
  bool terminated = false;
  DWORD exit_code = STILL_ACTIVE;
  // The account a real child runs as (none for a program of the table).
  std::optional<uint32_t> linux_uid;
};

// Every process created, in creation order.
std::vector<ProcessRecord> ProcessRecords();
// Ends every running process (exit code 1), waits for their programs to
// return, forgets the table, the programs and the environment strings.
// Call it with no program blocked on anything but its termination.
void ResetProcessTable();

// --- processes of the caller's identity ---

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// The arguments of a command line by Windows' rules: the first runs to a
// blank outside quotes, its quotes only grouping; in the others a quote
// toggles quoting, "" inside quotes is one quote, 2n backslashes
// before a quote give n and the quote its meaning, 2n+1 give n and a literal
// quote, backslashes elsewhere are themselves; blanks and tabs separate
// outside quotes.
std::vector<std::u16string> SplitCommandLine(const char16_t* command_line);

// Starts a process in the caller's identity. The program is the application
// name, else the first argument of `command_line`. A program registered
// under its image name runs as one of the table's processes (suspended with
// CREATE_SUSPENDED); any other program file is started by posix_spawn on its
// Linux path with the split arguments, the caller's environment (or the
// given block) and folder (or `current_directory`): its handles answer its
// exit and ResetProcessTable waits for its end. With CREATE_SUSPENDED it
// waits behind its start gate (AwaitStartGate) until ResumeThread and
// TerminateProcess kills it; otherwise TerminateProcess does not reach it.
// A file without the execute bit starts only when nobody but the service
// (or the superuser) can have written it, file and folder (else 5): it runs
// from a sealed copy read through one descriptor, and TerminateProcess
// reaches it.
// A missing program gives 2; the start-up record must be a STARTUPINFOW (87).
BOOL CreateProcessW(const char16_t* application_name, char16_t* command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const char16_t* current_directory, STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information) noexcept;

// The process's global flags (the application verifier sets 0x100, full
// page-heap 0x2000000): none under Linux.
DWORD RtlGetNtGlobalFlags() noexcept;

}  // namespace win32

#pragma GCC visibility pop
