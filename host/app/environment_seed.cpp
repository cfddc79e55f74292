#include "environment_seed.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/basic_string.h"
#include "runtime/text_conversion.h"

namespace ztr_app {

namespace {

std::u16string Wide(const std::string& utf8) {
  oru::string16_t converted;
  if (oru::text::Convert(utf8.data(), utf8.data() + utf8.size(), converted) < 0) return std::u16string();
  return std::u16string(converted.c_str(), converted.size());
}

std::string Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::absolute(path).lexically_normal().string() : full.string();
}

}  // namespace

EnvironmentValues InstallerEnvironment(const std::string& module_path, const std::string& data_dir) {
  const std::filesystem::path module(Absolute(module_path));
  return {
      {u"ProductType", u"vant"},
      {u"ProductVersion", u"21.3.10.0"},
      {u"ProductRoot", Wide(module.parent_path().string())},
      {u"DataFolder", Wide(Absolute(data_dir))},
  };
}

win32::LSTATUS SeedEnvironmentKey(win32::RegistryStore& store, const std::u16string& key,
                                  const EnvironmentValues& values) {
  for (const auto& [name, text] : values) {
    win32::DWORD type = 0;
    std::vector<win32::BYTE> data;
    const win32::LSTATUS found = store.QueryValue(win32::HKEY_LOCAL_MACHINE, key, name, &type, &data);
    if (found == 0) continue;
    if (found != win32::kRegErrorFileNotFound) return found;
    // REG_SZ: the 16-bit text with its terminator, as the readers take it.
    std::vector<win32::BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
    const win32::LSTATUS written = store.SetValue(win32::HKEY_LOCAL_MACHINE, key, name, win32::REG_SZ, bytes);
    if (written != 0) return written;
  }
  return 0;
}

}  // namespace ztr_app
