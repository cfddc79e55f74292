#include "belvok_host/profile_store.h"

#include <cstring>
#include <vector>

#include "runtime/text_utils.h"
#include "win32/registry.h"

namespace belvok_host {

namespace {

using win32::DWORD;
using KeyId = win32::SqliteRegistry::KeyId;

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegDword = 4;

std::u16string Wide(const std::string& text) {
  const oru::string16_t wide = text_utils::Utf8ToUtf16(oru::string8_t(text.c_str()));
  return std::u16string(wide.c_str(), wide.size());
}

std::string Narrow(const std::u16string& text) {
  const oru::string8_t narrow = text_utils::Utf16ToUtf8(oru::string16_t(text.c_str()));
  return std::string(narrow.c_str(), narrow.size());
}

bool SetText(win32::SqliteRegistry& registry, KeyId key, const char16_t* name, const std::string& text) {
  const std::u16string wide = Wide(text);
  return registry.SetValue(key, name, kRegSz, reinterpret_cast<const win32::BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))) == 0;
}

bool SetWord(win32::SqliteRegistry& registry, KeyId key, const char16_t* name, uint32_t word) {
  return registry.SetValue(key, name, kRegDword, reinterpret_cast<const win32::BYTE*>(&word), sizeof word) == 0;
}

std::string Text(win32::SqliteRegistry& registry, KeyId key, const char16_t* name) {
  win32::SqliteRegistry::Value value;
  if (registry.GetValue(key, name, &value) != 0 || value.type != kRegSz) return {};
  std::u16string wide(value.data.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), value.data.data(), wide.size() * sizeof(char16_t));
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return Narrow(wide);
}

std::optional<uint32_t> Word(win32::SqliteRegistry& registry, KeyId key, const char16_t* name) {
  win32::SqliteRegistry::Value value;
  if (registry.GetValue(key, name, &value) != 0 || value.type != kRegDword || value.data.size() != 4) {
    return std::nullopt;
  }
  uint32_t word = 0;
  std::memcpy(&word, value.data.data(), 4);
  return word;
}

}  // namespace

bool ProfileStore::Load(ProfileTable& table) const {
  if (!m_registry) return false;
  KeyId root = 0;
  if (m_registry->OpenKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine), m_key, &root) != 0) {
    return true;  // nothing kept yet
  }
  DWORD count = 0;
  DWORD values = 0;
  if (m_registry->QueryInfoKey(root, &count, &values) != 0) return false;
  std::vector<TaskProfile> loaded;
  for (DWORD i = 0; i < count; ++i) {
    std::u16string name;
    KeyId key = 0;
    if (m_registry->EnumKey(root, i, &name, &key) != 0) return false;
    std::optional<TaskProfile> profile = table.Find(Narrow(name));
    if (!profile) profile = TaskProfile{.name = Narrow(name)};
    profile->type = Text(*m_registry, key, u"Type");
    profile->enabled = Word(*m_registry, key, u"Enabled").value_or(1) != 0;
    profile->level = Word(*m_registry, key, u"Level").value_or(0);
    profile->schedule.info.scheduleMode = Word(*m_registry, key, u"ScheduleMode").value_or(0);
    profile->children.clear();
    const std::string children = Text(*m_registry, key, u"Children");
    for (size_t at = 0; at < children.size();) {
      const size_t end = std::min(children.find('\n', at), children.size());
      if (end > at) profile->children.push_back(children.substr(at, end - at));
      at = end + 1;
    }
    loaded.push_back(std::move(*profile));
  }
  for (TaskProfile& profile : loaded) table.Add(std::move(profile));
  return true;
}

bool ProfileStore::Save(const ProfileTable& table) const {
  if (!m_registry) return false;
  const KeyId machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
  m_registry->DeleteKey(machine, m_key, true);
  KeyId root = 0;
  if (m_registry->CreateKey(machine, m_key, &root) != 0) return false;
  bool saved = true;
  for (const std::string& name : table.Names()) {
    const std::optional<TaskProfile> profile = table.Find(name);
    if (!profile) continue;
    KeyId key = 0;
    if (m_registry->CreateKey(root, Wide(name), &key) != 0) {
      saved = false;
      continue;
    }
    std::string children;
    for (const std::string& child : profile->children) children += child + "\n";
    saved = SetText(*m_registry, key, u"Type", profile->type) && saved;
    saved = SetWord(*m_registry, key, u"Enabled", profile->enabled ? 1 : 0) && saved;
    saved = SetWord(*m_registry, key, u"Level", profile->level) && saved;
    saved = SetWord(*m_registry, key, u"ScheduleMode", profile->schedule.info.scheduleMode) && saved;
    saved = SetText(*m_registry, key, u"Children", children) && saved;
  }
  return saved;
}

}  // namespace belvok_host
