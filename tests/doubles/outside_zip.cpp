#include "doubles/outside_zip.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace oru::test {
namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

constexpr const char* kReader = R"(
import sys, zipfile
path, with_data = sys.argv[1], sys.argv[2] == '1'
try:
    z = zipfile.ZipFile(path)
    bad = z.testzip()
    if bad is not None:
        print('ERROR bad CRC in ' + bad)
        sys.exit(0)
    for i in z.infolist():
        y, mo, d, h, mi, s = i.date_time
        dos = (((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5 | s // 2)
        data = z.read(i).hex() if with_data else ''
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print('ENTRY', raw.hex() or '-', i.compress_type, dos, i.file_size, data or '-')
    print('OK')
except Exception as e:
    print('ERROR ' + type(e).__name__ + ': ' + str(e).replace('\n', ' '))
)";

}  // namespace

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPython(const std::string& script, const std::vector<std::string>& arguments, std::string* output) {
  char path[] = "/tmp/ztr-python-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::close(fd);
  std::ofstream(path) << script;
  std::string command = "python3 " + Quote(path);
  // Two appends, not `" " + Quote(...)`, which GCC 12 at -O3 takes for an
  // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  for (const std::string& argument : arguments) {
    command += ' ';
    command += Quote(argument);
  }
  const int status = RunCommand(command, output);
  ::unlink(path);
  return status;
}

OutsideZip ReadOutsideZip(const std::string& path, bool with_data) {
  OutsideZip zip;
  std::string output;
  if (RunPython(kReader, {path, with_data ? "1" : "0"}, &output) != 0) {
    zip.error = output;
    return zip;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ERROR ", 0) == 0) {
      zip.error = line.substr(6);
      return zip;
    }
    if (line == "OK") zip.ok = true;
    if (line.rfind("ENTRY ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::string name;
    std::string data;
    OutsideZipEntry entry;
    fields >> name >> entry.method >> entry.dos_date >> entry.size >> data;
    entry.name = name == "-" ? "" : FromHex(name);
    entry.data = data == "-" ? "" : FromHex(data);
    zip.entries.push_back(std::move(entry));
  }
  if (!zip.ok && zip.error.empty()) zip.error = output;
  return zip;
}

}  // namespace oru::test
