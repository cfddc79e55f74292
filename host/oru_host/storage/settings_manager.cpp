/*
 * Plays the settings manager for tests: the four operations pack their slot number and arguments
 * into a Call for Record, which takes the prepared answer and, if call records are kept, stores
 * the Call, with one mutex guarding both the answers and the list.
 */
#include "oru_host/storage/settings_manager.h"
#include "oru_host/framework/call_records.h"

#include <utility>

namespace oru_host {

oru::objptr_t<SettingsManagerHost> SettingsManagerHost::Create() {
  return oru::objptr_t<SettingsManagerHost>(new SettingsManagerHost());
}

oru::result_t SettingsManagerHost::ImportSettings(const oru::string16_t& path) {
  return Record({3, std::u16string(path.c_str())});
}

oru::result_t SettingsManagerHost::ExportSettings(const oru::string16_t& path) {
  return Record({5, std::u16string(path.c_str())});
}

oru::result_t SettingsManagerHost::SettingsOperation6(uintptr_t a, uintptr_t b) { return Record({6, {}, a, b}); }

oru::result_t SettingsManagerHost::SettingsOperation7(uintptr_t a, uintptr_t b) { return Record({7, {}, a, b}); }

void SettingsManagerHost::SetAnswer(uint32_t slot, oru::result_t answer) {
  std::lock_guard lock(m_mutex);
  // The answers are indexed by slot number itself, so a slot of 8 or more is ignored.
  if (slot < 8) m_answers[slot] = answer;
}

std::vector<SettingsManagerHost::Call> SettingsManagerHost::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

oru::result_t SettingsManagerHost::Record(Call call) {
  std::lock_guard lock(m_mutex);
  const oru::result_t answer = m_answers[call.slot];
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(std::move(call));
  return answer;
}

}  // namespace oru_host
