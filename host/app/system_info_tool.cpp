#include "system_info_tool.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <set>
#include <sstream>

#include "win32/files/file_replace.h"
#include "win32/files/files.h"

namespace ztr_app {

namespace {

constexpr int kUsage = 64;
constexpr int kCantCreate = 73;

std::string Unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// The value after "key" and a colon on the first line that starts with it.
std::string FieldOf(const std::string& path, const std::string& key, int* count = nullptr) {
  std::ifstream in(path);
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (count != nullptr) ++*count;
    if (value.empty()) {
      size_t at = colon + 1;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      value = line.substr(at);
    }
  }
  return value;
}

}  // namespace

std::string MakeSystemInfoReport(const std::string& proc_root, const std::string& os_release) {
  std::ostringstream out;
  out << "[Operating system]\n";
  std::string pretty;
  {
    std::ifstream in(os_release);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = Unquote(line.substr(12));
    }
  }
  out << "Name: " << (pretty.empty() ? "unknown" : pretty) << "\n";
  struct utsname names {};
  if (::uname(&names) == 0) {
    // The node name is the host's: left out.
    out << "Kernel: " << names.sysname << " " << names.release << "\n";
    out << "Architecture: " << names.machine << "\n";
  }
  out << "[Processor]\n";
  int processors = 0;
  FieldOf(proc_root + "/cpuinfo", "processor", &processors);
  const std::string name = FieldOf(proc_root + "/cpuinfo", "model name");
  out << "Model: " << (name.empty() ? "unknown" : name) << "\n";
  out << "Logical processors: " << processors << "\n";
  out << "[Memory]\n";
  out << "Total: " << FieldOf(proc_root + "/meminfo", "MemTotal") << "\n";
  out << "Available: " << FieldOf(proc_root + "/meminfo", "MemAvailable") << "\n";
  out << "[Disks]\n";
  std::ifstream mounts(proc_root + "/mounts");
  std::string line;
  std::set<std::string> seen;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    std::string type;
    fields >> device >> mount_point >> type;
    // Devices only; their mount points may carry a user's name.
    if (device.rfind("/dev/", 0) != 0 || !seen.insert(device).second) continue;
    struct statvfs space {};
    if (::statvfs(mount_point.c_str(), &space) != 0) continue;
    const unsigned long long unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    out << device << " (" << type << "): total " << (space.f_blocks * unit >> 20) << " MB, free "
        << (space.f_bavail * unit >> 20) << " MB\n";
  }
  return out.str();
}

int RunSystemInfoTool(const std::vector<std::string>& arguments) {
  std::string base;
  for (const std::string& argument : arguments) {
    if (argument.rfind("/filename=", 0) == 0) base = Unquote(argument.substr(10));
  }
  if (base.empty()) return kUsage;
  std::u16string wide;
  for (unsigned char c : base + ".txt") wide.push_back(c);
  const std::string native = win32::ToNativePath(wide.c_str());
  if (native.empty()) return kCantCreate;
  // One replace: the report is whole or not there.
  const std::string report = MakeSystemInfoReport("/proc", "/etc/os-release");
  return win32::ReplaceFileAtomically(native, report.data(), report.size()) == 0 ? 0 : kCantCreate;
}

}  // namespace ztr_app
