// The Service Control Manager as the library sees it: a table of services of
// our own (name, current state), opened by name, and one-shot notifications
// of their state changes. Tests fill the table and move services between
// states; production has no services, so every open fails with 1060.
//
// NotifyServiceStatusChangeW registers one request per call: the next change
// of the service into a state whose bit is in the request's mask fills the
// caller's block and queues its callback to the thread that asked (apc.h),
// where it runs at that thread's next alertable wait. A service that is
// already in such a state triggers nothing: only changes count. The block is
// written on the asking thread just before its callback runs, with the
// status at the change. Closing the service handle, or asking again with the
// same block, withdraws what is pending for that block: its callback never
// runs and the block is left alone, so the block may be freed right after.
//
// Threading: every call is thread-safe; a block belongs to the thread that
// asked until its callback has run or its request was withdrawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using SC_HANDLE = void*;

// Access rights that matter here; others are accepted and ignored.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x1;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x4;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x4;

// Current states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Notification masks: one bit per state, bit (state - 1).
inline constexpr DWORD SERVICE_NOTIFY_STOPPED = 0x1;
inline constexpr DWORD SERVICE_NOTIFY_START_PENDING = 0x2;
inline constexpr DWORD SERVICE_NOTIFY_STOP_PENDING = 0x4;
inline constexpr DWORD SERVICE_NOTIFY_RUNNING = 0x8;
inline constexpr DWORD SERVICE_NOTIFY_CONTINUE_PENDING = 0x10;
inline constexpr DWORD SERVICE_NOTIFY_PAUSE_PENDING = 0x20;
inline constexpr DWORD SERVICE_NOTIFY_PAUSED = 0x40;
inline constexpr DWORD kServiceNotifyStateMask = 0x7F;

inline constexpr DWORD SERVICE_NOTIFY_STATUS_CHANGE = 2;  // dwVersion of SERVICE_NOTIFY_2W
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

// Errors of these calls (and 5 and 123 of types.h).
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x1;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x2;
inline constexpr DWORD SERVICE_START = 0x10;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x40;
inline constexpr DWORD SERVICE_INTERROGATE = 0x80;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD kErrorServiceRequestTimeout = 1053;
inline constexpr DWORD kErrorServiceAlreadyRunning = 1056;
inline constexpr DWORD kErrorServiceNotActive = 1062;
inline constexpr DWORD kErrorServiceDoesNotExist = 1060;
inline constexpr DWORD kErrorDatabaseDoesNotExist = 1065;
inline constexpr DWORD kErrorServiceMarkedForDelete = 1072;
inline constexpr DWORD kErrorServiceExists = 1073;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

// Called with the block itself.
using PFN_SC_NOTIFY_CALLBACK = void (*)(void* parameter);

struct SERVICE_NOTIFY_2W {
  DWORD dwVersion;
  PFN_SC_NOTIFY_CALLBACK pfnNotifyCallback;
  void* pContext;
  DWORD dwNotificationStatus;  // 0, or the error that ended the request
  SERVICE_STATUS_PROCESS ServiceStatus;
  DWORD dwNotificationTriggered;  // the bit of the state reached
  char16_t* pszServiceNames;      // always null here
};

// `machine_name` null or empty (else error 50); `database_name` null or
// "ServicesActive" (else 1065). An injected failure of "OpenSCManagerA"
// (call_faults.h) fails it. Close with CloseServiceHandle.
SC_HANDLE OpenSCManagerA(const char* machine_name, const char* database_name, DWORD desired_access) noexcept;
// Names match without regard to ASCII case. Errors: 6 for a handle that is
// not a manager's, 123 for a null or empty name, 1060 for an unknown service;
// "OpenServiceW" can be injected.
SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* service_name, DWORD desired_access) noexcept;
// False with error 6 for anything but an open manager or service handle.
BOOL CloseServiceHandle(SC_HANDLE handle) noexcept;

// 0, or: 6 for a handle that is not a service's, 5 when it was opened
// without SERVICE_QUERY_STATUS, 87 for a null block, another version, no
// state bit in `notify_mask` or a null callback, 1072 once the service was
// deleted. A request whose service is deleted meanwhile completes with
// dwNotificationStatus 1072.
DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notify_mask, SERVICE_NOTIFY_2W* notify) noexcept;

using NotifyServiceStatusChangeWProc = DWORD (*)(SC_HANDLE, DWORD, SERVICE_NOTIFY_2W*);

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  char16_t* lpBinaryPathName;
  char16_t* lpLoadOrderGroup;
  DWORD dwTagId;
  char16_t* lpDependencies;  // entries each with its terminator, then one more
  char16_t* lpServiceStartName;
  char16_t* lpDisplayName;
};

// Both as OpenSCManagerA ("OpenSCManagerW" injectable).
SC_HANDLE OpenSCManagerW(const char16_t* machine_name, const char16_t* database_name, DWORD desired_access) noexcept;
// A stopped service with its configuration; 1073 when the name exists, 6 for
// a handle that is not a manager's. `dependencies`: entries each with its
// terminator, then one more (null: none).
SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t* display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control, const char16_t* binary_path,
                         const char16_t* load_order_group, DWORD* tag, const char16_t* dependencies,
                         const char16_t* account, const char16_t* password) noexcept;
// Starts a stopped service by its start script (SetTestServiceStartScript;
// by default it runs at once) and records the arguments. 1056 unless
// stopped, 5 without SERVICE_START.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, const char16_t** argv) noexcept;
// The current state; a service StartServiceW started moves on by its script
// here. 5 without SERVICE_QUERY_STATUS.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) noexcept;
// SERVICE_CONTROL_CONTINUE runs a paused service, SERVICE_CONTROL_STOP stops
// a running one (1062 otherwise); other controls 87.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) noexcept;
// The configuration in one block of *needed bytes: 122 when `size` is
// smaller. 5 without SERVICE_QUERY_CONFIG.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed) noexcept;
// Null texts and SERVICE_NO_CHANGE leave a setting alone. 5 without
// SERVICE_CHANGE_CONFIG. Each of these calls can be injected by its name.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          const char16_t* binary_path, const char16_t* load_order_group, DWORD* tag,
                          const char16_t* dependencies, const char16_t* account, const char16_t* password,
                          const char16_t* display_name) noexcept;

// --- the service table, for tests ---

// How a service answers StartServiceW: the first `failures` requests fail
// with `error`; an accepted one leaves it start-pending for
// `pending_queries` status queries (kForever: for good), then running, or
// stopped again with `stops_again`.
struct TestServiceStartScript {
  static constexpr DWORD kForever = 0xFFFFFFFF;
  DWORD failures = 0;
  DWORD error = 0;
  DWORD pending_queries = 0;
  bool stops_again = false;
};
BOOL SetTestServiceStartScript(const char16_t* name, const TestServiceStartScript& script) noexcept;
// The arguments of each accepted start request, oldest first.
std::vector<std::vector<std::u16string>> TestServiceStarts(const char16_t* name);
// Its dependency entries, its binary path.
std::vector<std::u16string> TestServiceDependencies(const char16_t* name);
std::u16string TestServiceBinaryPath(const char16_t* name);

// Adds `name` in `state` (1 to 7); false with error 1073 when it exists, 87
// for a bad state or name. Running and pending services have a process id.
BOOL AddTestService(const char16_t* name, DWORD state) noexcept;
// Moves `name` to `state` and completes every pending request whose mask
// holds that state's bit; the state it is in already changes nothing. False
// with error 1060 for an unknown service.
BOOL SetTestServiceState(const char16_t* name, DWORD state) noexcept;
// As SetTestServiceState, but completes the requests whose mask meets
// `notify_mask` instead, as when a change is reported together with a state
// the service has since moved to (a stop reported while still stop-pending).
BOOL SetTestServiceStateNotifying(const char16_t* name, DWORD state, DWORD notify_mask) noexcept;
// Deletes `name`: it can no longer be opened (the name may be added again),
// its pending requests complete with 1072 and later ones on its open handles
// fail with it. False with 1060 when unknown.
BOOL DeleteTestService(const char16_t* name) noexcept;
// Deletes every service (as DeleteTestService) and forgets them, so that
// their names can be added again.
void ClearTestServices() noexcept;
// Requests registered for `name` and not yet completed or withdrawn.
size_t PendingServiceNotifications(const char16_t* name) noexcept;
// Blocks until exactly `count` requests are pending for `name` (a test's way
// to know another thread has asked). Takes no real time beyond that.
void AwaitPendingServiceNotifications(const char16_t* name, size_t count) noexcept;
// Service handles of `name` now open.
size_t OpenServiceHandles(const char16_t* name) noexcept;

}  // namespace win32

#pragma GCC visibility pop
