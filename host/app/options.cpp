#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace ztr_app {
namespace {

bool ParseNumber(const char* text, uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

std::string DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/ztr";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.local/share/ztr";
  }
  return ".ztr";
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, const std::string& program_dir, std::string* error) {
  Options options;
  options.module_path = program_dir + "/../lib/bl.so";
  options.data_dir = DefaultDataDir();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--module") {
      const char* v = value("--module");
      if (v == nullptr) return std::nullopt;
      options.module_path = v;
    } else if (arg == "--data-dir") {
      const char* v = value("--data-dir");
      if (v == nullptr) return std::nullopt;
      options.data_dir = v;
    } else if (arg == "--trace-level" || arg == "--class-id") {
      const char* v = value(argv[i]);
      if (v == nullptr) return std::nullopt;
      uint32_t* target = arg == "--trace-level" ? &options.trace_level : &options.class_id;
      if (!ParseNumber(v, target)) {
        *error = std::string(arg) + ": not a number: " + v;
        return std::nullopt;
      }
    } else {
      *error = "unknown option: " + std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace ztr_app
