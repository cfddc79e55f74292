/*
 * Computes the product's environment values and writes those that a registry key lacks or holds in
 * unusable form. InstallerEnvironment builds the whole list on each call, and SeedEnvironmentKey
 * walks it in order, asking Unusable about each value found. A fresh PCID or InstallDate therefore
 * takes hold only where no usable one is stored. Nothing is undone after a failure, so a caller
 * that wants all or nothing must run the seeding inside a transaction.
 */
#include "environment_seed.h"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "runtime/basic_string.h"
#include "runtime/text_conversion.h"
#include "win32/system/guid.h"

namespace ztr_app {

namespace {

std::u16string Wide(const std::string& utf8) {
  oru::string16_t converted;
  // A failed conversion gives the same empty text as an empty input. Seeded, it is stored as an
  // empty REG_SZ, which the next seeding finds unusable and writes again.
  if (oru::text::Convert(utf8.data(), utf8.data() + utf8.size(), converted) < 0) return std::u16string();
  return std::u16string(converted.c_str(), converted.size());
}

std::string Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and accepts a rest that does not. The
  // fallback only tidies the text and follows no links.
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::absolute(path).lexically_normal().string() : full.string();
}

// Why a value found is no usable text; empty for a non-empty REG_SZ.
std::string Unusable(win32::DWORD type, const std::vector<win32::BYTE>& data) {
  if (type != win32::REG_SZ) {
    // The index is the registry type's number, so the order must stay. Type 11 is named
    // separately, and type 7 appears as "7".
    const char* names[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD"};
    const std::string type_name = type < std::size(names)      ? names[type]
                                  : type == win32::REG_QWORD ? "REG_QWORD"
                                                             : std::to_string(type);
    return "of type " + type_name + " (" + std::to_string(data.size()) + (data.size() == 1 ? " byte)" : " bytes)");
  }
  if (data.size() % 2 != 0) return "a text of an odd " + std::to_string(data.size()) + " bytes";
  // The size test must come first, as it guards the two reads. A text that starts with a null
  // character counts as empty whatever follows.
  if (data.size() < 2 || (data[0] == 0 && data[1] == 0)) return "empty";
  return std::string();
}

// A new installation id, as braced GUID text; seeded once, so it stays.
std::u16string NewPcid() {
  win32::GUID guid{};
  if (win32::CoCreateGuid(&guid) < 0) return std::u16string();
  // Braced GUID text takes 38 characters and a terminator, so 40 is enough.
  char16_t text[40] = {};
  if (win32::StringFromGUID2(guid, text, 40) <= 0) return std::u16string();
  return std::u16string(text);
}

}  // namespace

EnvironmentValues InstallerEnvironment(const std::string& module_path, const std::string& data_dir,
                                       uint64_t now) {
  const std::filesystem::path module(Absolute(module_path));
  constexpr uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ull;
  // File times count 100-nanosecond steps, 10,000,000 to a second: one second past the epoch gives
  // 1. An earlier time gives 0, where the unsigned subtraction would wrap.
  const uint64_t seconds = now > kUnixEpochAsFileTime ? (now - kUnixEpochAsFileTime) / 10'000'000ull : 0;
  // Names that share a folder are seeded separately: if DataFolder was changed by hand and Data is
  // missing, Data still gets the folder passed in here.
  return {
      {u"ProductType", u"vant"},
      {u"ProductVersion", u"21.3.10.0"},
      {u"ProductRoot", Wide(module.parent_path().string())},
      {u"DataFolder", Wide(Absolute(data_dir))},
      {u"Bases", Wide(Absolute(data_dir) + "/Bases")},
      {u"Localization", u"en-US"},
      {u"InstallDate", Wide(std::to_string(seconds))},
      {u"ProductFolder", Wide(module.parent_path().string())},
      {u"Data", Wide(Absolute(data_dir))},
      {u"LocalizationList", u"en-US"},
      {u"BaseFolder", Wide(Absolute(data_dir) + "/Bases")},
      {u"PCID", NewPcid()},
      {u"UseGDPR", u"1"},
      {u"PpcsID", u"0"},
      // The updater's folders and files: its scratch folder, the root index
      // of the bases, and the updatable configuration's name in the data folder.
      {u"Temp", Wide(Absolute(data_dir) + "/Temp")},
      // Where the product's setup writes its logs; without it no setup starts.
      {u"TraceRoot", Wide(Absolute(data_dir) + "/Logs")},
      {u"UpdateRoot", Wide(Absolute(data_dir) + "/Bases/index/master.xml")},
      {u"UpdateConfig", u"csprmz.xms"},
  };
}

win32::LSTATUS SeedEnvironmentKey(win32::RegistryStore& store, const std::u16string& key,
                                  const EnvironmentValues& values, std::vector<RepairedValue>* repaired) {
  for (const auto& [name, text] : values) {
    win32::DWORD type = 0;
    std::vector<win32::BYTE> data;
    const win32::LSTATUS found = store.QueryValue(win32::HKEY_LOCAL_MACHINE, key, name, &type, &data);
    if (found != 0 && found != win32::kRegErrorFileNotFound) return found;
    if (found == 0) {
      const std::string was = Unusable(type, data);
      if (was.empty()) continue;
      // Noted before the write, so an entry alone does not prove that the new value was stored;
      // the return value tells. Missing values are not noted.
      if (repaired != nullptr) repaired->push_back({name, was});
    }
    // REG_SZ: the 16-bit text with its terminator, as the readers take it.
    std::vector<win32::BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
    // The last two bytes stay zero as the terminator: "en-US" fills 10 of 12 bytes.
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
    const win32::LSTATUS written = store.SetValue(win32::HKEY_LOCAL_MACHINE, key, name, win32::REG_SZ, bytes);
    if (written != 0) return written;
  }
  return 0;
}

win32::LSTATUS SeedSystemKeys(win32::RegistryStore& store) {
  bool created = false;
  // Whether the key was new does not matter here, so `created` is dropped.
  return store.CreateKey(win32::HKEY_LOCAL_MACHINE, kInstallerUpgradeCodesKey, &created);
}

}  // namespace ztr_app
