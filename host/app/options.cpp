#include "options.h"
#include "win32/system/hex_text.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace ztr_app {
namespace {

// Decimal ("0", or digits without a leading zero, which C would read as
// octal) or "0x" with hexadecimal digits; at most 0xFFFFFFFF.
bool ParseNumber(std::string_view text, uint32_t* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x';
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty() || (!hex && digits.size() > 1 && digits[0] == '0')) return false;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = win32::text::HexDigitValue(c);
    if (digit < 0 || (!hex && digit > 9)) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

std::string DefaultDataDir() {
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/ztr";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.local/share/ztr";
  }
  return ".ztr";
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, const std::string& program_dir, std::string* error) {
  Options options;
  // Installed, the module lies in lib/ztr; in the build tree, in lib.
  options.module_path = program_dir + "/../lib/ztr/bl.so";
  if (::access(options.module_path.c_str(), F_OK) != 0) options.module_path = program_dir + "/../lib/bl.so";
  options.data_dir = DefaultDataDir();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(arg) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--module" || arg == "--data-dir") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      (arg == "--module" ? options.module_path : options.data_dir) = v;
    } else if (arg == "--secure-desktop-host") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      // Appended to the program's folder: a path would start another program.
      const std::string_view name = v;
      if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
        *error = std::string(arg) + ": not a file name: \"" + v + "\"";
        return std::nullopt;
      }
      options.secure_desktop_host = v;
    } else if (arg == "--vpn-regions") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      options.vpn_regions.clear();
      const std::string_view list = v;
      size_t start = 0;
      for (;;) {
        const size_t comma = list.find(',', start);
        const std::string_view code = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (code.size() != 2 || code[0] < 'a' || code[0] > 'z' || code[1] < 'a' || code[1] > 'z') {
          *error = std::string(arg) + ": not a list of two-letter region codes: \"" + v + "\"";
          return std::nullopt;
        }
        options.vpn_regions.emplace_back(code);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--trace-level" || arg == "--class-id") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      if (!ParseNumber(v, arg == "--trace-level" ? &options.trace_level : &options.class_id)) {
        *error = std::string(arg) + ": not a decimal or 0x-hexadecimal number: \"" + v + "\"";
        return std::nullopt;
      }
    } else {
      *error = "unknown option: " + std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

const char* UsageText() {
  return R"(Usage: ztr-service [OPTION]...
Loads the business-logic module, brings up both framework hosts, starts the
product and runs it until SIGINT, SIGTERM, SIGHUP or SIGQUIT, each of which
runs the one stop sequence. Each step is reported on stdout; traces go to
stderr.

  --once             stop right after the start-up (once the delayed tasks
                     have started) instead of waiting for a signal
  --data-dir DIR     the data folder, which holds the registry database
                     (default: $XDG_DATA_HOME/ztr, else ~/.local/share/ztr);
                     made with mode 0700 when missing; an existing one is
                     never changed and must be the user's own and not
                     writable by group or others; its path and /ui.sock
                     must fit in 107 bytes
  --module PATH      the module to load (default: ../lib/ztr/bl.so beside
                     the program, else ../lib/bl.so); it and the libraries
                     loaded beside it, and their folder, must be the user's
                     or root's and not writable by group or others
  --trace-level N    the highest trace level written (default: 500):
                     300 errors, 500 warnings, 700 progress, 800 details;
                     0 writes none
  --class-id ID      the class id asked of oruGetObjectFactory (default:
                     0x33f2eecd); a diagnostic for trusted use: the module
                     ends the process for some ids by design
  --secure-desktop-host NAME
                     the program in this program's folder that asks the
                     user to confirm protected actions (default: none, and
                     protected actions are refused)
  --vpn-regions LIST the regions the host's VPN service offers, two-letter
                     lower-case codes separated by commas, as de,fr
                     (default: none)
  -h, --help         print this text and exit

Numbers are decimal, or hexadecimal after 0x.
One ztr-service runs per data folder.

Exit status:
  0   ran and stopped as expected
  64  the command line is wrong
  66  the module is missing or cannot be loaded, or it or a library loaded
      beside it is refused (another account could have written it)
  70  a start-up or stop step failed (a class id not offered counts)
  73  the data folder cannot be created or is refused
  74  the registry or the report database cannot be read or written, or
      its file is refused
  75  another ztr-service holds the data folder
)";
}

}  // namespace ztr_app
