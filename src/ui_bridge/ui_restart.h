// Restart of a user-interface process in its user's session: the command
// line kept at registration, the user's environment with the service's
// known folders, and the process creation on the interactive desktop.
//
// Only the product's own user-interface program is ever started again, from
// this module's folder, with the arguments the dead process had: the
// recorded path is a client's claim, not a program to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "win32/system/types.h"

namespace ui_bridge {

struct ClientRestartInfo {
  uint32_t session_id = 0;
  std::u16string path;
  std::u16string restart_command_line;
};

// The task manager's text property that holds the command line of the user
// interface, read through its object's operation kTmOpGetTextProperty.
inline constexpr uint32_t kTmCommandLineProperty = 0x2090100C;
inline constexpr uint32_t kTmOpGetTextProperty = 64;
// Code page of the read: the runtime's multibyte form.
inline constexpr uint32_t kTmTextCodePage = 0xFFFFFFF4;

// '"' path '"', then a blank and the arguments when there are any.
std::u16string QuoteCommandLine(const std::u16string& path, const std::u16string& arguments);
// The folder of this module's file, "" on any failure.
std::u16string GetThisModuleFolder();

// The user's block with the known folder variables read from the service's
// folders, sorted by name; each entry is split at its first "=" after the
// first character, entries without one are left out.
std::vector<char16_t> BuildUiEnvironmentBlock(oru::ITracer* tracer, const void* user_environment);

// 0 or the Windows error. The product's user interface: with the rebuilt
// environment, once.
win32::DWORD StartUiProcessInSession(oru::ITracer* tracer, win32::HANDLE user_token, const std::u16string& path,
                                     const std::u16string& command_line, win32::HANDLE* process);
// 0 or the Windows error. Any program: with the user's environment, retried
// while the session answers 233, 30 tries 100 ms apart.
win32::DWORD StartProcessAsUser(win32::HANDLE user_token, const std::u16string& path,
                                const std::u16string& command_line, win32::HANDLE* process);

// The command line of the process: the process monitor's, else the task
// manager's arguments after the quoted path; "-splash" becomes "-hidden".
// Failures to read the task manager's property throw.
void GetRestartCommandLine(oru::ITracer* tracer, oru::IServiceLocator* locator, uint32_t pid,
                           ClientRestartInfo& record);
// The command line as the task manager holds it (8-bit, converted).
std::u16string GetCommandLineFromTm(oru::IServiceLocator* locator);

// Starts the user interface again in the record's session; throws on
// failure, and for a program that is not the product's user interface.
void RestartUiProcess(oru::ITracer* tracer, const ClientRestartInfo& record);

}  // namespace ui_bridge
