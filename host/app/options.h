// Command-line options of ztr-service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ztr_app {

struct Options {
  std::string module_path;  // absolute or relative to the working folder
  uint32_t trace_level = 500;
  std::string data_dir;
  uint32_t class_id = 0x33F2EECD;
  // The secure desktop's host program, a file name in the program's folder;
  // empty: none.
  std::string secure_desktop_host;
  // The regions the host's VPN service offers, two lower-case letters each;
  // empty: none.
  std::vector<std::string> vpn_regions;
  bool once = false;
  bool help = false;  // --help or -h: print the usage text, nothing else
};

// Defaults: the module at ../lib/ztr/bl.so beside the program (installed),
// else at ../lib/bl.so (the build tree); trace level 500 (warnings); the data folder
// $XDG_DATA_HOME/ztr when that is an absolute path, else
// ~/.local/share/ztr. Numbers are decimal, or hexadecimal after "0x"; no
// sign, space or leading zero. Null with `error` set for a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, const std::string& program_dir, std::string* error);

// What --help prints.
const char* UsageText();

}  // namespace ztr_app
