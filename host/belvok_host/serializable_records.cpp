/*
 * Makes, copies and destroys serializable records by their type number, using a table that pairs
 * each number with functions for the concrete class. Records from Create live on the heap and are
 * listed in m_records with their deleter until Destroy or the store's destructor takes them out.
 * Records from ConstructAt live in the caller's memory, are not listed and must be ended with
 * DestroyAt. The mutex guards the list only; constructors, destructors and Assign run without it.
 */
#include "belvok_host/serializable_records.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/public/bl_notify_settings.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "core/public/scheduler_record.h"
#include "product_update/public/network_task_settings.h"
#include "runtime/result.h"
#include "settings_upgrade/public/hips_settings.h"
#include "settings_upgrade/public/legacy_settings.h"
#include "settings_upgrade/public/oru_settings_holder.h"
#include "settings_upgrade/public/parental_control_settings.h"
#include "settings_upgrade/public/scan_settings.h"
#include "settings_upgrade/public/trusted_urls.h"

namespace belvok_host {

namespace {

using oru::result_t;

// T must be the record's exact class: the qualified call runs T's own destructor without virtual
// dispatch, and the global delete matches the global new in Make. Any other pairing would release
// the memory by the wrong means.
template <class T>
void DestroyAs(cSerializable* record) {
  T* object = static_cast<T*>(record);
  object->T::~T();
  ::operator delete(static_cast<void*>(object));
}

template <class T>
cSerializable* Make() {
  void* memory = ::operator new(sizeof(T));
  try {
    return ::new (memory) T();
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
}

// The caller keeps the memory, so nothing is freed if the constructor throws.
template <class T>
cSerializable* MakeAt(void* place) {
  return ::new (place) T();
}

template <class T>
void DestroyInPlace(cSerializable* record) {
  static_cast<T*>(record)->T::~T();
}

struct RecordClass {
  uint32_t serid;
  cSerializable* (*make)();
  void (*destroy)(cSerializable*);
  cSerializable* (*make_at)(void*);
  void (*destroy_at)(cSerializable*);
  uint32_t size;
};

// Binds all functions and the size to one T, so a table row cannot mix two classes.
template <class T>
constexpr RecordClass ClassOf() {
  return {T::eIID, &Make<T>, &DestroyAs<T>, &MakeAt<T>, &DestroyInPlace<T>, static_cast<uint32_t>(sizeof(T))};
}

// A type can be made by number only if it has a row here. FindClass takes the first match, so two
// classes must not share a number.
constexpr RecordClass kClasses[] = {
    ClassOf<cPolicySettings>(),
    ClassOf<cTaskSettings>(),
    ClassOf<cProxySettings>(),
    ClassOf<cPrincipalAllowedAreas>(),
    ClassOf<cPasswordProtectionSettings>(),
    ClassOf<cDndSettings>(),
    ClassOf<cBLNotifySettings>(),
    ClassOf<cBLNotifySettingsRecord>(),
    ClassOf<cBLNotifySettingsSet>(),
    ClassOf<cBLNotifySettingsPerId>(),
    ClassOf<cBLNotifySettingsPerSeverity>(),
    ClassOf<cBLNotifySettingsPerComponent>(),
    ClassOf<cBLNotifySettingsCommon>(),
    ClassOf<cBLReportSettings>(),
    ClassOf<cBLBaseSettings>(),
    ClassOf<cBLSettings>(),
    ClassOf<bv_oru::ScheduleRecord>(),
    ClassOf<cProfileBase>(),
    ClassOf<cProfile>(),
    ClassOf<cProfileConfig>(),
    ClassOf<cProfileInfo>(),
    ClassOf<cProfileEx>(),
    ClassOf<cProfileList>(),
    ClassOf<cProfileEntry>(),
    ClassOf<OruSettingsHolder>(),
    ClassOf<cProfileRunAs>(),
    ClassOf<cSleepingModeApp>(),
    ClassOf<cSleepingModeSettings>(),
    ClassOf<cProfileListItem>(),
    ClassOf<cProfileItemList>(),
    ClassOf<cProfileExtension>(),
    ClassOf<cScanSettings>(),
    ClassOf<cForUnchangedObjects>(),
    ClassOf<cTrustedUrlRecord>(),
    ClassOf<cHttpScanSettings>(),
    ClassOf<cNamedEntry>(),
    ClassOf<cUserSettingsItem>(),
    ClassOf<cUserSettingsList>(),
    ClassOf<cScheduleInterval>(),
    ClassOf<cWeeklySchedule>(),
    ClassOf<cTimeInterval>(),
    ClassOf<cDaySchedule>(),
    ClassOf<cParCtlWeeklySchedule>(),
    ClassOf<cTwoTexts>(),
    ClassOf<cParCtlTextPairs>(),
    ClassOf<cParCtlTextEntries>(),
    ClassOf<cAppKey>(),
    ClassOf<cAppRestriction>(),
    ClassOf<cKeyValue>(),
    ClassOf<cAppGameRestrictions>(),
    ClassOf<cParCtlTimeLimits>(),
    ClassOf<cUrlEntry>(),
    ClassOf<cUrlEntryEx>(),
    ClassOf<cWebFiltering>(),
    ClassOf<cParCtlSchedule>(),
    ClassOf<cParCtlTwoValues>(),
    ClassOf<cContentCategoryEntry>(),
    ClassOf<cFileDownloadControl>(),
    ClassOf<cParCtlUserSettings>(),
    ClassOf<cParCtlSettings>(),
    ClassOf<cOldParCtlUserSettingsA>(),
    ClassOf<cOldParCtlUserSettingsB>(),
    ClassOf<cOldParCtlSettingsA>(),
    ClassOf<cOldParCtlSettingsB>(),
    ClassOf<cOldWebToolbarUserSettings>(),
    ClassOf<cOldWebToolbarSettings>(),
    ClassOf<cWebToolbarUserSettings>(),
    ClassOf<cWebToolbarSettings>(),
    ClassOf<cHipsResourceText>(),
    ClassOf<cHipsResourceTwoTexts>(),
    ClassOf<cHipsResourceValuesC>(),
    ClassOf<cHipsResourceValuesE>(),
    ClassOf<cHipsResourceValues12>(),
    ClassOf<cHipsRule>(),
    ClassOf<cHipsResource>(),
    ClassOf<cHipsApp>(),
    ClassOf<cHipsSettings>(),
    ClassOf<cNetworkTaskSettings>(),
    ClassOf<cIpAddress>(),
    ClassOf<cIpAddressMask>(),
    ClassOf<cIpAddressRecord>(),
    ClassOf<cPairRecord>(),
};

const RecordClass* FindClass(uint32_t serid) {
  for (const RecordClass& c : kClasses) {
    if (c.serid == serid) return &c;
  }
  return nullptr;
}

}  // namespace

bool RecordStore::IsClass(uint32_t serid) noexcept { return FindClass(serid) != nullptr; }

RecordStore::~RecordStore() {
  std::map<const cSerializable*, Deleter> records;
  {
    // The list is emptied under the lock and the records destroyed after it. A record's destructor
    // that calls back into the store would otherwise lock the same mutex twice.
    std::lock_guard lock(m_mutex);
    records.swap(m_records);
  }
  // A record that holds another finds it gone from the store; each one is
  // destroyed here once.
  for (const auto& [record, destroy] : records) destroy(const_cast<cSerializable*>(record));
}

result_t RecordStore::Create(uint32_t serid, cSerializable** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  const RecordClass* found = FindClass(serid);
  if (found == nullptr) return oru::eNotFound;
  cSerializable* record = nullptr;
  try {
    // Only running out of memory becomes a result code; another exception from a constructor
    // passes to the caller. In both cases *out stays null.
    record = found->make();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  std::lock_guard lock(m_mutex);
  m_records.emplace(record, found->destroy);
  *out = record;
  return oru::sOk;
}

result_t RecordStore::Destroy(cSerializable* record) {
  Deleter destroy = nullptr;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_records.find(record);
    if (found == m_records.end()) return oru::eInvalidArgument;
    destroy = found->second;
    // The entry goes before the record does, so of two calls for the same record only one finds it
    // and the other gets eInvalidArgument. Null is never listed and gets the same answer.
    m_records.erase(found);
  }
  destroy(record);
  return oru::sOk;
}

// An empty holder receives a new record of the source's type; a filled one keeps its record, which
// must belong to this store. If Assign fails, a record made here stays in *holder and in the
// store, so the caller still has to destroy it.
result_t RecordStore::Copy(cSerializable** holder, const cSerializable* source) {
  if (holder == nullptr || source == nullptr) return oru::eInvalidArgument;
  if (*holder == nullptr) {
    const result_t created = Create(source->GetSerId(), holder);
    if (oru::Failed(created)) return created;
  } else if (!Owns(*holder)) {
    return oru::eInvalidArgument;
  }
  return (*holder)->Assign(source, true, false);
}

result_t RecordStore::ConstructAt(uint32_t serid, void* place, uint32_t size) {
  const RecordClass* found = FindClass(serid);
  if (found == nullptr) return oru::eNotFound;
  // A place larger than the class is accepted, one byte too few is not. Alignment is not checked
  // and remains the caller's duty.
  if (place == nullptr || size < found->size) return oru::eInvalidArgument;
  try {
    found->make_at(place);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

result_t RecordStore::DestroyAt(cSerializable* record) {
  if (record == nullptr) return oru::eInvalidArgument;
  const RecordClass* found = FindClass(record->GetSerId());
  // A record of the store is refused, since ending it here would leave its entry behind and the
  // destructor would run again later. The class is found by the record's own number, so the record
  // must still be alive.
  if (found == nullptr || Owns(record)) return oru::eInvalidArgument;
  found->destroy_at(record);
  return oru::sOk;
}

// Takes nothing over: it only confirms a record the store already lists, and refuses null or a
// record built in place.
result_t RecordStore::Adopt(cSerializable* record) { return Owns(record) ? oru::sOk : oru::eNotSupported; }

// Compares the pointer without reading through it, so it may be asked about a record that is
// already gone. The answer holds only for the moment of the call, as another thread may destroy
// the record afterwards.
bool RecordStore::Owns(const cSerializable* record) const {
  std::lock_guard lock(m_mutex);
  return record != nullptr && m_records.count(record) != 0;
}

size_t RecordStore::Count() const {
  std::lock_guard lock(m_mutex);
  return m_records.size();
}

}  // namespace belvok_host
