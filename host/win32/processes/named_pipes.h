// Named pipes over Unix-domain sockets. A pipe "\\.\pipe\NAME" is the socket
// NAME in the service's own pipe folder (mode 0700, owned by the service's
// user; a folder of another owner or mode is refused with 5). One server
// instance per name: a second creation of a name gives 5. A client of
// another uid is refused at the connection and the server keeps waiting.
//
// Server handles take overlapped ConnectNamedPipe, ReadFile and WriteFile
// (files.h forwards pipe handles here): the call answers 997 and the
// operation completes on a thread of the process's pool (threads.h),
// filling the OVERLAPPED record and then setting its event. CancelIo ends every pending operation of the
// handle with 995; closing the handle cancels them as well. A client end
// (CreateFileW on a pipe name) reads and writes synchronously.
//
// GetNamedPipeClientProcessId answers the peer's pid from the socket's peer
// credentials (SO_PEERCRED); for a client of this very process (the programs
// of the process table, processes.h) it is the call context's pid of the
// thread that opened the client end (rpc_context.h).
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h) by its Windows name.
#pragma once

#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ULONG_PTR = uintptr_t;

struct OVERLAPPED {
  ULONG_PTR Internal;      // the status: pending, 0, or the error (read it with GetOverlappedResult)
  ULONG_PTR InternalHigh;  // the bytes moved
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD PIPE_TYPE_BYTE = 0;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

inline constexpr DWORD kErrorBrokenPipe = 109;
inline constexpr DWORD kErrorPipeBusy = 231;
inline constexpr DWORD kErrorNoData = 232;
inline constexpr DWORD kErrorPipeNotConnected = 233;
inline constexpr DWORD kErrorPipeConnected = 535;
inline constexpr DWORD kErrorOperationAborted = 995;
inline constexpr DWORD kErrorIoIncomplete = 996;
inline constexpr DWORD kErrorIoPending = 997;

// Open mode: duplex access with FILE_FLAG_OVERLAPPED (FILE_FLAG_FIRST_PIPE_INSTANCE
// allowed), pipe mode byte type (0), one instance; other values give 87, a
// name without the "\\.\pipe\" prefix or too long for a socket 123. Buffer
// sizes, time-out and security attributes are accepted and not used.
HANDLE CreateNamedPipeW(const char16_t* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        SECURITY_ATTRIBUTES* security_attributes) noexcept;
// Overlapped only (87 without a record). 535 when a client is connected
// already, 232 when one connected and closed its end before this call.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) noexcept;
// Drops the connected client (233 when there is none); the next
// ConnectNamedPipe waits for a new one.
BOOL DisconnectNamedPipe(HANDLE pipe) noexcept;
// Ends every pending operation of the handle with 995.
BOOL CancelIo(HANDLE file) noexcept;
// 996 while the operation runs when `wait` is false; with `wait` it waits
// on the record's event first.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) noexcept;
// Pipe ends have nothing to flush; any other handle of files.h is synced.
BOOL FlushFileBuffers(HANDLE file) noexcept;
// 233 without a connected client.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, DWORD* client_process_id) noexcept;

// How many overlapped operations pipes have started so far: a test knows
// by it that an operation is pending.
uint64_t PipeOperationsStarted() noexcept;

// The socket folder: $ZTR_PIPE_FOLDER, else $XDG_RUNTIME_DIR/ztr-pipes.
std::string PipeFolder();

namespace detail {
bool IsPipeName(const char16_t* path) noexcept;
// CreateFileW on a pipe name: a synchronous client end (2 for no such pipe).
HANDLE OpenPipeClient(const char16_t* path) noexcept;
// -1: not a pipe handle; else the call's answer.
int PipeReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept;
int PipeWriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped) noexcept;
}  // namespace detail

}  // namespace win32

#pragma GCC visibility pop
