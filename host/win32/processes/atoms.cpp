/*
 * Keeps a process-wide map from atoms to case-folded names with their counts. Adding looks the
 * name up and inserts it under one hold of the mutex, so two threads adding the same name share
 * one atom.
 */
#include "win32/processes/atoms.h"

#include <map>
#include <mutex>
#include <string>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr ATOM kFirstAtom = 0xC000;
constexpr size_t kLongestName = 255;
constexpr DWORD kAtomNotFound = 2;
constexpr DWORD kAtomInvalid = 6;
constexpr DWORD kAtomTableFull = 8;
constexpr DWORD kAtomBadName = 87;

struct Entry {
  std::u16string name;
  uint32_t count = 0;
};

struct Table {
  std::mutex mutex;
  std::map<ATOM, Entry> entries;
};

// Never deleted, so a call made during static destruction still finds a live table and mutex.
Table& T() {
  static Table* table = new Table();
  return *table;
}

std::u16string Folded(const char16_t* name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return folded;
}

bool ValidName(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  return std::char_traits<char16_t>::length(name) <= kLongestName;
}

// Call with the table's mutex held. The map is keyed by atom, so a name is found by a scan; 0 can
// mean none because atoms start at 0xC000.
ATOM FindLocked(const std::u16string& folded) {
  for (const auto& [atom, entry] : T().entries) {
    if (entry.name == folded) return atom;
  }
  return 0;
}

}  // namespace

ATOM GlobalAddAtomW(const char16_t* name) noexcept {
  if (FailOnDemand("GlobalAddAtomW")) return 0;
  if (!ValidName(name)) {
    SetLastError(kAtomBadName);
    return 0;
  }
  const std::u16string folded = Folded(name);
  std::lock_guard lock(T().mutex);
  if (const ATOM atom = FindLocked(folded); atom != 0) {
    ++T().entries[atom].count;
    return atom;
  }
  // Counts in 32 bits because an ATOM would wrap from 0xFFFF to 0 and never end the loop. The
  // lowest free atom is taken: with 0xC000 and 0xC002 in use, the next new name gets 0xC001.
  for (uint32_t candidate = kFirstAtom; candidate <= 0xFFFF; ++candidate) {
    const auto atom = static_cast<ATOM>(candidate);
    if (T().entries.count(atom) != 0) continue;
    T().entries[atom] = Entry{folded, 1};
    return atom;
  }
  SetLastError(kAtomTableFull);
  return 0;
}

ATOM GlobalFindAtomW(const char16_t* name) noexcept {
  if (FailOnDemand("GlobalFindAtomW")) return 0;
  if (!ValidName(name)) {
    SetLastError(kAtomBadName);
    return 0;
  }
  std::lock_guard lock(T().mutex);
  const ATOM atom = FindLocked(Folded(name));
  if (atom == 0) SetLastError(kAtomNotFound);
  return atom;
}

ATOM GlobalDeleteAtom(ATOM atom) noexcept {
  if (FailOnDemand("GlobalDeleteAtom")) return atom;
  std::lock_guard lock(T().mutex);
  const auto it = T().entries.find(atom);
  if (it == T().entries.end()) {
    SetLastError(kAtomInvalid);
    return atom;
  }
  // A name added twice survives the first delete (2 to 1); the second erases it and frees its atom
  // for another name.
  if (--it->second.count == 0) T().entries.erase(it);
  return 0;
}

void ResetGlobalAtoms() noexcept {
  std::lock_guard lock(T().mutex);
  T().entries.clear();
}

}  // namespace win32
