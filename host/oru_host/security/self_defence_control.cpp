/*
 * Plays the self-defence control from memory: what it is asked is kept in lists, and what it
 * answers comes from preset values, all under one mutex. Protected paths are brought to one
 * spelling when they are set and queried paths when they are asked about, so the comparison is a
 * plain prefix test.
 */
#include "oru_host/security/self_defence_control.h"

namespace oru_host {

namespace {

// Lower case for ASCII, "/" for every separator, no trailing separator.
std::u16string Normalise(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
    else if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// Both paths must be normalised already. "c:/app" covers "c:/app" and "c:/app/x.dll" but not
// "c:/apple", because the character after the prefix must be a separator. The last test serves the
// root "/", the one normalised path that still ends in a separator.
bool Covers(const std::u16string& protected_path, const std::u16string& path) {
  if (path.size() < protected_path.size() || path.compare(0, protected_path.size(), protected_path) != 0) return false;
  return path.size() == protected_path.size() || path[protected_path.size()] == u'/' || protected_path.back() == u'/';
}

}  // namespace

oru::objptr_t<SelfDefenceControlHost> SelfDefenceControlHost::Create() {
  return oru::objptr_t<SelfDefenceControlHost>(new SelfDefenceControlHost());
}

oru::result_t SelfDefenceControlHost::RegisterInvisibleProcess(uint32_t pid) {
  std::lock_guard lock(m_mutex);
  m_invisible.push_back(pid);
  return oru::sOk;
}

oru::result_t SelfDefenceControlHost::SetProcessesProtection(const uint32_t* pids, uint32_t count, bool enable) {
  // A null array is accepted with a count of 0, which changes nothing.
  if (pids == nullptr && count != 0) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  // A failing answer leaves the list as it was; zero and positive answers let the change through.
  if (m_protection_answer < 0) return m_protection_answer;
  for (uint32_t i = 0; i < count; ++i) {
    if (enable) {
      m_protected_processes.push_back(pids[i]);
    } else {
      // Enabling adds a pid again even if it is listed, while disabling removes every copy:
      // enabling 5, 5, 7 and then disabling 5 leaves 7.
      std::erase(m_protected_processes, pids[i]);
    }
  }
  return m_protection_answer;
}

void SelfDefenceControlHost::SetProtectionAnswer(oru::result_t answer) {
  std::lock_guard lock(m_mutex);
  m_protection_answer = answer;
}

std::vector<uint32_t> SelfDefenceControlHost::ProtectedProcesses() const {
  std::lock_guard lock(m_mutex);
  return m_protected_processes;
}

oru::result_t SelfDefenceControlHost::ReloadProtectionSettings(bool force, bool* reloaded) {
  if (reloaded == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  m_reloads.push_back(force);
  // A failed reload is recorded too, but *reloaded is left untouched.
  if (oru::Succeeded(m_reload_answer)) *reloaded = m_reloaded;
  return m_reload_answer;
}

void SelfDefenceControlHost::SetReloadAnswer(oru::result_t answer, bool reloaded) {
  std::lock_guard lock(m_mutex);
  m_reload_answer = answer;
  m_reloaded = reloaded;
}

std::vector<bool> SelfDefenceControlHost::Reloads() const {
  std::lock_guard lock(m_mutex);
  return m_reloads;
}

oru::result_t SelfDefenceControlHost::IsAvailable() {
  std::lock_guard lock(m_mutex);
  return m_availability;
}

oru::result_t SelfDefenceControlHost::IsFileProtected(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return oru::eInvalidArgument;
  // Normalised before the lock is taken, so the mutex covers only the lookup.
  const std::u16string wanted = Normalise(path);
  std::lock_guard lock(m_mutex);
  // Without the protection nothing is protected.
  if (m_availability < 0) return oru::sFalse;
  for (const auto& protected_path : m_protected) {
    if (Covers(protected_path, wanted)) return oru::sOk;
  }
  return oru::sFalse;
}

void SelfDefenceControlHost::SetAvailability(oru::result_t answer) {
  std::lock_guard lock(m_mutex);
  m_availability = answer;
}

void SelfDefenceControlHost::SetProtectedPaths(std::vector<std::u16string> paths) {
  std::lock_guard lock(m_mutex);
  // The new list replaces the old one; it is not added to it.
  m_protected.clear();
  for (auto& path : paths) {
    // Empty paths are dropped because Covers reads the last character of each protected path, and
    // an empty string has none.
    if (!path.empty()) m_protected.push_back(Normalise(std::move(path)));
  }
}

std::vector<uint32_t> SelfDefenceControlHost::InvisibleProcesses() const {
  std::lock_guard lock(m_mutex);
  return m_invisible;
}

oru::result_t RegisterSelfDefenceControl(ServiceLocator& locator, oru::objptr_t<SelfDefenceControlHost>* out) {
  const auto control = SelfDefenceControlHost::Create();
  const oru::result_t rc = locator.Register(ISelfDefenceControl::iid, control.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = control;
  return rc;
}

}  // namespace oru_host
