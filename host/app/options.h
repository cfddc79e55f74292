// Command-line options of ztr-service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ztr_app {

struct Options {
  std::string module_path;  // absolute or relative to the working folder
  uint32_t trace_level = 700;
  std::string data_dir;
  uint32_t class_id = 0x33F2EECD;
  bool once = false;
};

// Defaults: the module at ../lib/bl.so beside the program; the data folder
// $XDG_DATA_HOME/ztr, else ~/.local/share/ztr. Null with `error` set for a
// bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, const std::string& program_dir, std::string* error);

}  // namespace ztr_app
