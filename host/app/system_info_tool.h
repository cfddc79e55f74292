// ztr-service as the system-information tool: "ztr-service YRLLAUNCH
// /filename=<base> /eula=1 /l=<mode>" writes <base>.txt (operating system,
// kernel, processor, memory, disks) and exits 0. Nothing that names the
// user, the host or the network is written.
//
// Threading: on the program's main thread.
#pragma once

#include <string>
#include <vector>

namespace ztr_app {

inline constexpr const char* kSystemInfoKeyword = "YRLLAUNCH";

// The arguments after the keyword. 0 once the report is written; 64 without
// "/filename=", 73 when the file cannot be written. The base is a path as
// the Windows-call layer takes it.
int RunSystemInfoTool(const std::vector<std::string>& arguments);

// The report's text, from the files under `proc_root` ("/proc" in
// production) and `os_release` ("/etc/os-release").
std::string MakeSystemInfoReport(const std::string& proc_root, const std::string& os_release);

}  // namespace ztr_app
