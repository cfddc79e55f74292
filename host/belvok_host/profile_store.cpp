#include "belvok_host/profile_store.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/text_utils.h"
#include "runtime/win32_result.h"
#include "win32/registry/registry.h"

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

DWORD SetText(win32::SqliteRegistry& registry, KeyId key, const char16_t* name, const std::string& text) {
  const std::u16string wide = Wide(text);
  return registry.SetValue(key, name, kRegSz, reinterpret_cast<const win32::BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

DWORD SetWord(win32::SqliteRegistry& registry, KeyId key, const char16_t* name, uint32_t word) {
  return registry.SetValue(key, name, kRegDword, reinterpret_cast<const win32::BYTE*>(&word), sizeof word);
}

std::optional<std::string> Text(win32::SqliteRegistry& registry, KeyId key, const char16_t* name) {
  win32::SqliteRegistry::Value value;
  if (registry.GetValue(key, name, &value) != 0 || value.type != kRegSz) return std::nullopt;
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

// What a profile's key holds.
struct Kept {
  std::string name;
  std::string type;
  bool enabled = true;
  uint32_t level = 0;
  uint32_t schedule_mode = 0;
  std::vector<std::string> children;
  uint32_t init_mode = 0;

  bool operator==(const Kept&) const = default;
};

Kept KeptOf(const TaskProfile& profile) {
  return {profile.name,
          profile.type,
          profile.enabled,
          profile.level,
          profile.schedule.info.scheduleMode,
          profile.children,
          profile.product_init_mode};
}

// Registry key names compare without regard to ASCII case, as profile names do.
std::string Lower(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Inside the save's transaction: a failure undoes the whole save.
DWORD Write(win32::SqliteRegistry& registry, KeyId root, const Kept& kept) {
  KeyId key = 0;
  if (const DWORD rc = registry.CreateKey(root, Wide(kept.name), &key); rc != 0) return rc;
  std::string children;
  for (const std::string& child : kept.children) children += child + "\n";
  if (const DWORD rc = SetText(registry, key, u"Type", kept.type); rc != 0) return rc;
  if (const DWORD rc = SetWord(registry, key, u"Enabled", kept.enabled ? 1 : 0); rc != 0) return rc;
  if (const DWORD rc = SetWord(registry, key, u"Level", kept.level); rc != 0) return rc;
  if (const DWORD rc = SetWord(registry, key, u"ScheduleMode", kept.schedule_mode); rc != 0) return rc;
  if (const DWORD rc = SetText(registry, key, u"Children", children); rc != 0) return rc;
  return SetWord(registry, key, u"InitMode", kept.init_mode);
}

}  // namespace

struct ProfileStore::State {
  std::shared_ptr<win32::SqliteRegistry> registry;
  std::u16string key;

  std::mutex mutex;
  std::condition_variable idle;
  std::thread::id saver;  // the thread that may touch `written`; none: nobody
  bool again = false;     // the saver's own writes changed the table
  // What the registry holds, by lower-case name (nullopt: a key whose values
  // are not known to be right); unknown until the first Load or Save.
  std::optional<std::map<std::string, std::optional<Kept>>> written;

  // Runs `body` as the one saver; a call from the running saver's own
  // thread only asks it to run once more.
  template <class Body>
  bool Exclusive(Body&& body) {
    std::unique_lock lock(mutex);
    if (saver == std::this_thread::get_id()) {
      again = true;
      return true;
    }
    idle.wait(lock, [&] { return saver == std::thread::id(); });
    saver = std::this_thread::get_id();
    // The role is given back on every way out, a throwing body's too.
    struct Release {
      State& state;
      std::unique_lock<std::mutex>& lock;
      ~Release() {
        if (!lock.owns_lock()) lock.lock();
        state.saver = std::thread::id();
        lock.unlock();
        state.idle.notify_all();
      }
    } release{*this, lock};
    bool done = true;
    do {
      again = false;
      lock.unlock();
      done = body();
      lock.lock();
    } while (again);
    return done;
  }

  bool SaveNow(const ProfileTable& table);
  std::atomic<DWORD> last_error{0};  // the last save's answer
};

ProfileStore::ProfileStore(std::shared_ptr<win32::SqliteRegistry> registry, std::u16string key)
    : m_state(std::make_shared<State>()) {
  m_state->registry = std::move(registry);
  m_state->key = std::move(key) + u"\\TaskProfiles";
}

ProfileStore::~ProfileStore() { StopKeeping(); }

bool ProfileStore::Load(ProfileTable& table) {
  State& state = *m_state;
  if (!state.registry) return false;
  win32::SqliteRegistry& registry = *state.registry;
  std::vector<TaskProfile> loaded;
  const bool read = state.Exclusive([&] {
    KeyId root = 0;
    if (registry.OpenKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine), state.key, &root) != 0) {
      state.written.emplace();
      return true;  // nothing kept yet
    }
    DWORD count = 0;
    DWORD values = 0;
    if (registry.QueryInfoKey(root, &count, &values) != 0) return false;
    std::map<std::string, std::optional<Kept>> written;
    for (DWORD i = 0; i < count; ++i) {
      std::u16string name;
      KeyId key = 0;
      if (registry.EnumKey(root, i, &name, &key) != 0) return false;
      std::optional<TaskProfile> profile = table.Find(Narrow(name));
      if (!profile) profile = TaskProfile{.name = Narrow(name)};
      // A value missing (a save cut short before saves were whole) keeps
      // what the table holds, its default; the key is then written again.
      bool whole = true;
      const auto text = [&](const char16_t* value_name) {
        std::optional<std::string> found = Text(registry, key, value_name);
        whole = whole && found.has_value();
        return found;
      };
      const auto word = [&](const char16_t* value_name) {
        std::optional<uint32_t> found = Word(registry, key, value_name);
        whole = whole && found.has_value();
        return found;
      };
      if (const auto type = text(u"Type")) profile->type = *type;
      if (const auto enabled = word(u"Enabled")) profile->enabled = *enabled != 0;
      if (const auto level = word(u"Level")) profile->level = *level;
      if (const auto mode = word(u"ScheduleMode")) profile->schedule.info.scheduleMode = *mode;
      if (const auto init_mode = word(u"InitMode")) profile->product_init_mode = *init_mode;
      if (const auto children = text(u"Children")) {
        profile->children.clear();
        for (size_t at = 0; at < children->size();) {
          const size_t end = std::min(children->find('\n', at), children->size());
          if (end > at) profile->children.push_back(children->substr(at, end - at));
          at = end + 1;
        }
      }
      written[Lower(profile->name)] = whole ? std::optional<Kept>(KeptOf(*profile)) : std::nullopt;
      loaded.push_back(std::move(*profile));
    }
    state.written = std::move(written);
    return true;
  });
  if (!read) return false;
  for (TaskProfile& profile : loaded) table.Add(std::move(profile));
  return true;
}

bool ProfileStore::State::SaveNow(const ProfileTable& table) {
  if (!registry) return false;
  std::map<std::string, Kept> now;
  for (const std::string& name : table.Names()) {
    if (const std::optional<TaskProfile> profile = table.Find(name)) now.emplace(Lower(profile->name), KeptOf(*profile));
  }
  if (written && written->size() == now.size()) {
    bool same = true;
    for (const auto& [lower, kept] : now) {
      const auto found = written->find(lower);
      same = same && found != written->end() && found->second == kept;
    }
    if (same) {
      last_error = 0;
      return true;
    }
  }
  // One transaction: the registry then holds all of the save or none of it,
  // and what it holds is known only once that is committed.
  std::map<std::string, std::optional<Kept>> after;
  const DWORD rc = registry->Atomically([&]() -> DWORD {
    KeyId root = 0;
    if (const DWORD made =
            registry->CreateKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine), key, &root);
        made != 0) {
      return made;
    }
    if (written) {
      after = *written;
    } else {
      // Not loaded: every key there is rewritten or dropped.
      after.clear();
      DWORD count = 0;
      DWORD values = 0;
      if (const DWORD queried = registry->QueryInfoKey(root, &count, &values); queried != 0) return queried;
      for (DWORD i = 0; i < count; ++i) {
        std::u16string name;
        if (const DWORD listed = registry->EnumKey(root, i, &name); listed != 0) return listed;
        after[Lower(Narrow(name))] = std::nullopt;
      }
    }
    for (auto it = after.begin(); it != after.end();) {
      if (now.count(it->first) != 0) {
        ++it;
        continue;
      }
      const DWORD dropped = registry->DeleteKey(root, Wide(it->first), true);
      if (dropped != 0 && dropped != static_cast<DWORD>(win32::kRegErrorFileNotFound)) return dropped;
      it = after.erase(it);
    }
    for (const auto& [lower, kept] : now) {
      const auto found = after.find(lower);
      if (found != after.end() && found->second == kept) continue;
      if (const DWORD done = Write(*registry, root, kept); done != 0) return done;
      after[lower] = kept;
    }
    return 0;
  });
  last_error = rc;
  if (rc != 0) return false;
  written = std::move(after);
  return true;
}

win32::DWORD ProfileStore::LastError() const { return m_state->last_error; }

bool ProfileStore::Save(const ProfileTable& table) {
  State& state = *m_state;
  return state.Exclusive([&] { return state.SaveNow(table); });
}

void ProfileStore::KeepSaved(ProfileTable& table, std::function<void()> failed) {
  StopKeeping();
  m_kept_table = &table;
  table.SetChangeListener([state = m_state, &table, failed = std::move(failed)]() -> oru::result_t {
    if (state->Exclusive([&] { return state->SaveNow(table); })) return 0;
    if (failed) failed();
    const DWORD error = state->last_error;
    return oru::windows::ResultFromWin32Error(error != 0 ? error : win32::SqliteRegistry::kErrorRegistryIoFailed);
  });
}

void ProfileStore::StopKeeping() {
  if (m_kept_table == nullptr) return;
  m_kept_table->SetChangeListener(nullptr);
  m_kept_table = nullptr;
}

}  // namespace belvok_host
