/*
 * Keeps patch records as text values in three registry subkeys, with the patch name as the value
 * name that ties them together. AddDownloadedPatch fills Downloaded and Information,
 * InstallOnReboot adds a request for a patch found in Downloaded, and the enumerations turn the
 * texts back into records through Parse. Nothing is cached: each call reads the registry anew, so
 * several objects on one key see the same patches.
 */
#include "oru_host/simulations/patch_manager_host.h"

#include <map>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/registry/registry.h"

namespace oru_host {

namespace {

constexpr win32::REGSAM kReadWrite = 0x2001F;
constexpr win32::LSTATUS kNoMoreItems = 259;

// Converts unit by unit without a code page, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One character out for each unit in, with '?' for anything from 0x80 up, so the semicolons Parse
// looks for keep their positions.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string Text(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }

// Every text value of `sub` below `key`, by name.
std::map<std::u16string, std::u16string> ReadTexts(const std::u16string& key) {
  std::map<std::u16string, std::u16string> values;
  win32::HKEY handle = nullptr;
  // A key that cannot be opened gives an empty map, which callers treat as no patches or as not
  // found.
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, key.c_str(), 0, win32::KEY_READ, &handle) != 0) return values;
  for (win32::DWORD index = 0;; ++index) {
    char16_t name[512];
    // Both lengths are set afresh on each pass, because RegEnumValueW overwrites them with the
    // lengths of the value it returned.
    win32::DWORD name_chars = 512;
    win32::DWORD type = 0;
    win32::BYTE data[2048];
    win32::DWORD size = sizeof data;
    const win32::LSTATUS rc = win32::RegEnumValueW(handle, index, name, &name_chars, nullptr, &type, data, &size);
    if (rc == kNoMoreItems) break;
    if (rc != 0 || type != win32::REG_SZ) continue;
    // The size is in bytes, two to a unit: "2;30" stored with its terminator is 10 bytes, so 5
    // units, and the loop below strips the terminator.
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    values[std::u16string(name, name_chars)] = text;
  }
  win32::RegCloseKey(handle);
  return values;
}

// Creates the key when it is missing and overwrites a value of the same name, so the first write
// needs no setup and a repeated one replaces the text.
oru::result_t WriteText(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  win32::HKEY handle = nullptr;
  if (const win32::LSTATUS made =
          win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, kReadWrite, nullptr, &handle,
                                 nullptr);
      made != 0) {
    return oru::windows::ResultFromWin32Error(made);
  }
  // The byte count includes the terminator, as REG_SZ data should: "0;0;" is written as (4 + 1) *
  // 2 = 10 bytes.
  const win32::LSTATUS rc =
      win32::RegSetValueExW(handle, name.c_str(), 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(text.c_str()),
                            static_cast<win32::DWORD>((text.size() + 1) * 2));
  win32::RegCloseKey(handle);
  return rc == 0 ? oru::sOk : oru::windows::ResultFromWin32Error(rc);
}

// "<reboot install>;<restart delay>;<hotfix id>"
updates::PatchRecord Parse(const std::u16string& name, const std::u16string& text) {
  updates::PatchRecord patch;
  patch.name = oru::string8_t(Narrow(name).c_str());
  const std::string plain = Narrow(text);
  // In "1;30;HF7" the separators are at 1 and 4, giving "1", then two characters from 2, "30",
  // then "HF7". With one separator, second is npos and the delay runs to the end of the text. With
  // none, the whole text is the first number and the other fields keep their defaults.
  const size_t first = plain.find(';');
  const size_t second = first == std::string::npos ? std::string::npos : plain.find(';', first + 1);
  try {
    patch.reboot_install = static_cast<uint32_t>(std::stoul(plain.substr(0, first)));
    if (first != std::string::npos) patch.restart_delay = std::stoull(plain.substr(first + 1, second - first - 1));
  } catch (...) {
    // A value the host did not write: the patch asks for nothing.
    patch.reboot_install = 0;
    patch.restart_delay = 0;
  }
  // Done whether or not the numbers could be read: "x;30;HF7" gives zeros but still the id HF7.
  if (second != std::string::npos) patch.hotfix_id = oru::string8_t(plain.substr(second + 1).c_str());
  return patch;
}

}  // namespace

oru::result_t PatchManagerHost::EnumDownloadedPatches(std::vector<updates::PatchRecord>* patches) {
  if (patches == nullptr) return oru::eInvalidArgument;
  try {
    patches->clear();
    // The map yields the names sorted, and a missing key leaves the cleared list empty with sOk.
    for (const auto& [name, text] : ReadTexts(m_key + u"\\Downloaded")) patches->push_back(Parse(name, text));
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t PatchManagerHost::EnumInstalledPatches(std::vector<updates::PatchRecord>* patches) {
  if (patches == nullptr) return oru::eInvalidArgument;
  try {
    patches->clear();
    const auto downloaded = ReadTexts(m_key + u"\\Downloaded");
    // The requests decide which patches are listed; the details come from Downloaded, since a
    // request's own text holds only folders and databases. A request with no downloaded record is
    // parsed from "0", so it is listed by name with nothing asked for.
    for (const auto& entry : ReadTexts(m_key + u"\\InstallOnReboot")) {
      auto found = downloaded.find(entry.first);
      patches->push_back(Parse(entry.first, found != downloaded.end() ? found->second : u"0"));
    }
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t PatchManagerHost::InstallOnReboot(const updates::InstallOnRebootRequest& request) {
  try {
    const std::u16string name = Wide(request.patch_name.c_str());
    // Checked first, so that no request is kept for a patch the host does not have.
    if (ReadTexts(m_key + u"\\Downloaded").count(name) == 0) return oru::eNotFound;
    const std::u16string text = Text(request.data_folder) + u"|" + Text(request.patch_folder) + u"|" +
                                Text(request.settings_database) + u"|" + Text(request.storage_database);
    return WriteText(m_key + u"\\InstallOnReboot", name, text);
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t PatchManagerHost::GetPatchInformation(const updates::PatchRecord& patch,
                                                    updates::PatchInformation* out) {
  if (out == nullptr) return oru::eInvalidArgument;
  try {
    const auto information = ReadTexts(m_key + u"\\Information");
    // Only the name of the given record is used; its other fields play no part in the lookup.
    auto found = information.find(Wide(patch.name.c_str()));
    if (found == information.end()) return oru::eNotFound;
    out->text = oru::string16_t(found->second.c_str());
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t PatchManagerHost::AddDownloadedPatch(const updates::PatchRecord& patch,
                                                   const std::u16string& information) {
  const std::u16string name = Wide(patch.name.c_str());
  // Builds the text Parse takes apart: install flag 1, delay 30 and id HF7 become "1;30;HF7".
  const std::u16string text = Wide(std::to_string(patch.reboot_install) + ";" + std::to_string(patch.restart_delay) +
                                   ";" + std::string(patch.hotfix_id.c_str()));
  // Information is written only after the Downloaded value is in place. Unlike the interface
  // methods, this one lets exceptions through to its caller.
  if (const oru::result_t rc = WriteText(m_key + u"\\Downloaded", name, text); oru::Failed(rc)) return rc;
  return WriteText(m_key + u"\\Information", name, information);
}

std::u16string PatchManagerHost::InstallRequest(const std::string& name) const {
  const auto requests = ReadTexts(m_key + u"\\InstallOnReboot");
  auto found = requests.find(Wide(name));
  return found != requests.end() ? found->second : std::u16string();
}

}  // namespace oru_host
