/*
 * Keeps two kinds of state for in-product news: marks that users leave on content, and switches
 * that say what may be shown. Marks live in a persistent structure that is read as a whole copy,
 * edited and written back whole, all under state_lock so that no change is lost. Switches live in
 * the service settings: a change goes to the service manager as a modifier, and the copy in memory
 * follows when SetSettings is called. Subscribers are told of changes after state_lock is
 * released. A per-user object binds one SID to these operations and forwards to them.
 */
#include "ipm/ipm_user_preferences_storage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_helpers.h"
#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "ipm/public/content_records.h"
#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_user_preferences_storage";

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// The value counts 100-nanosecond steps in UTC, so one second is 10,000,000. Expiration times are
// on the same scale and can be compared as plain integers.
uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

IpmNewsSettings AllOn() { return IpmNewsSettings{}; }

// The result points into data, so it is valid only while data lives and its vector is not changed.
// Null means the user has left no marks.
const IpmNewsUserMarksData* FindUser(const IpmNewsAllMarksData& data, const oru::string8_t& userSid) {
  for (const IpmNewsUserMarksData& user : data.usersData) {
    if (user.userSid == userSid) return &user;
  }
  return nullptr;
}

// Finds expired marks too; the caller decides whether the time matters. IsMarked looks at it,
// GetMarkRepeatCount does not.
const MarkedIpmContent* FindMark(const IpmNewsAllMarksData& data, const oru::string8_t& userSid,
                                 const oru::string8_t& contentId, uint32_t markType) {
  const IpmNewsUserMarksData* user = FindUser(data, userSid);
  // A stored user may have fewer lists than there are mark types, and a missing list means the
  // same as an empty one.
  if (user == nullptr || markType >= user->markLists.size()) return nullptr;
  for (const MarkedIpmContent& mark : user->markLists[markType].contentList) {
    if (mark.contentId == contentId) return &mark;
  }
  return nullptr;
}

// The per-user view: every operation goes to the storage with the SID.
class IpmUserNewsPreferences final : public oru::ObjectImpl<IIpmUserNewsPreferences> {
 public:
  // Holds a counted reference, so the storage stays alive for as long as a caller keeps this view.
  IpmUserNewsPreferences(oru::string8_t userSid, oru::objptr_t<IIpmUserPreferencesStorage> storage)
      : m_sid(std::move(userSid)), m_storage(std::move(storage)) {}

  // Marks without an end time, as Mark passes kNoEndTime. MarkIpmContentAsReadUntil is the variant
  // that expires.
  oru::result_t MarkIpmContentAsRead(const oru::string8_t& id) override { return m_storage->Mark(m_sid, id, kMarkRead); }
  oru::result_t IsIpmContentRead(const oru::string8_t& id, bool* read) override {
    return m_storage->IsMarked(m_sid, id, kMarkRead, read);
  }
  oru::result_t GetUserSettings(IpmNewsSettings* settings) override {
    return m_storage->GetUserSettings(m_sid, settings);
  }
  oru::result_t SetUserSettings(const IpmNewsSettings& settings) override {
    return m_storage->SetUserSettings(m_sid, settings);
  }
  oru::result_t ResetUserSettings() override { return m_storage->ResetUserSettings(m_sid); }
  oru::result_t MarkIpmContentAsRead2(const oru::string8_t& id) override { return MarkIpmContentAsRead(id); }
  oru::result_t MarkIpmContentAsReadUntil(const oru::string8_t& id, uint64_t until) override {
    return m_storage->MarkUntil(m_sid, id, kMarkRead, until);
  }
  oru::result_t IsIpmContentRead2(const oru::string8_t& id, bool* read) override { return IsIpmContentRead(id, read); }
  // Counts read marks only; the other mark types keep their own counts, which this view does not
  // offer.
  oru::result_t GetIpmContentReadCount(const oru::string8_t& id, uint32_t* count) override {
    return m_storage->GetMarkRepeatCount(m_sid, id, kMarkRead, count);
  }
  oru::result_t MarkIpmContentAsAccepted(const oru::string8_t& id) override {
    return m_storage->Mark(m_sid, id, kMarkAccepted);
  }
  oru::result_t IsIpmContentAccepted(const oru::string8_t& id, bool* accepted) override {
    return m_storage->IsMarked(m_sid, id, kMarkAccepted, accepted);
  }
  oru::result_t MarkIpmContentAsShown(const oru::string8_t& id) override {
    return m_storage->Mark(m_sid, id, kMarkShown);
  }
  oru::result_t IsIpmContentShown(const oru::string8_t& id, bool* shown) override {
    return m_storage->IsMarked(m_sid, id, kMarkShown, shown);
  }
  oru::result_t MarkIpmContentAsRemoved(const oru::string8_t& id) override {
    return m_storage->Mark(m_sid, id, kMarkRemoved);
  }
  oru::result_t IsIpmContentRemoved(const oru::string8_t& id, bool* removed) override {
    return m_storage->IsMarked(m_sid, id, kMarkRemoved, removed);
  }

 private:
  ~IpmUserNewsPreferences() override = default;

  const oru::string8_t m_sid;
  const oru::objptr_t<IIpmUserPreferencesStorage> m_storage;
};

// Edits the stored settings for one change of the switches.
class SettingsModifier final : public oru::ObjectImpl<IServiceSettingsModifier> {
 public:
  using Edit = std::function<void(IpmUserPreferencesSettings&)>;
  explicit SettingsModifier(Edit edit) : m_edit(std::move(edit)) {}

  // The pointer carries no type, so the serid is the sole evidence that the cast is right.
  // Settings of another kind are refused before they are touched.
  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    if (serid != kIpmUserPreferencesSettingsSerId || settings == nullptr) return kServiceSettingsNotSupported;
    m_edit(*static_cast<IpmUserPreferencesSettings*>(settings));
    return oru::sOk;
  }

 private:
  ~SettingsModifier() override = default;
  Edit m_edit;
};

}  // namespace

// Each row ties a stored name and type to a member's place in the structure, and SerEndField
// closes the table. A new member is not stored until it has a row here, and renaming a row changes
// the name used for stored data.
constinit const oru::SerFieldDescriptor kMarkedIpmContentFields[] = {
    SerField(ser_type::kString8, "contentId", 0, ORU_SER_OFFSET_SIZE(MarkedIpmContent, contentId)),
    SerField(ser_type::kDateTime, "markExpirationTime", 0, ORU_SER_OFFSET_SIZE(MarkedIpmContent, markExpirationTime)),
    SerField(ser_type::kUInt32, "markRepeatCount", 0, ORU_SER_OFFSET_SIZE(MarkedIpmContent, markRepeatCount)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(MarkedIpmContent, "MarkedIpmContent", kMarkedIpmContentFields);

// A list is wrapped in a structure of its own because markLists below is a vector of structures,
// one for each mark type.
constinit const oru::SerFieldDescriptor kMarkedIpmContentListFields[] = {
    SerVectorField(MarkedIpmContent_SerObjTraits::eIID, "contentList", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(MarkedIpmContentList, contentList),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<MarkedIpmContent>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(MarkedIpmContentList, "MarkedIpmContentList", kMarkedIpmContentListFields);

// The position in markLists is the mark type; nothing else in the data records it. Renumbering the
// types would make marks already stored count as marks of another type.
constinit const oru::SerFieldDescriptor kIpmNewsUserMarksDataFields[] = {
    SerField(ser_type::kString8, "userSid", 0, ORU_SER_OFFSET_SIZE(IpmNewsUserMarksData, userSid)),
    SerVectorField(MarkedIpmContentList_SerObjTraits::eIID, "markLists", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(IpmNewsUserMarksData, markLists),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<MarkedIpmContentList>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(IpmNewsUserMarksData, "IpmNewsUserMarksData", kIpmNewsUserMarksDataFields);

// The root of the stored marks: users hold lists, and lists hold marks. ReadMarks and WriteMarks
// move this whole tree at once.
constinit const oru::SerFieldDescriptor kIpmNewsAllMarksDataFields[] = {
    SerVectorField(IpmNewsUserMarksData_SerObjTraits::eIID, "usersData", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(IpmNewsAllMarksData, usersData),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<IpmNewsUserMarksData>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(IpmNewsAllMarksData, "IpmNewsAllMarksData", kIpmNewsAllMarksDataFields);

// The switches' structures are declared with their descriptors in the public
// header; the serializers find the nested ones by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kIpmNewsSettingsPublication(
    &IpmNewsSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmUserNewsSettingsPublication(
    &IpmUserNewsSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmUserPreferencesSettingsPublication(
    &IpmUserPreferencesSettings_SerObjTraits::descriptor);

// The service manager is not among the required interfaces; UpdateSettings looks it up at the
// moment of a change and fails if it is not there.
constinit const product_platform::LogicRegistration kIpmUserPreferencesStorageRegistration =
    product_platform::DeclareLogic<IpmUserPreferencesPersistentStorageLogic,
                                   product_platform::Requires<IIPMService, bl::IPersistentStorage>>(
        {.clsid = kIpmUserPreferencesServiceClassId});

IpmUserPreferencesPersistentStorageLogic::IpmUserPreferencesPersistentStorageLogic(
    product_platform::LogicContext* context)
    : LogicImpl(context, "IpmUserPreferencesPersistentStorageLogic"), m_sinks(allocator()) {
  // Opens the stored marks at once, so a storage that cannot provide them makes the construction
  // fail instead of the first request.
  Marks();
}

void IpmUserPreferencesPersistentStorageLogic::AcquireDependencies() {
  GetInterfaceLazy(m_content);
  GetInterfaceLazy(m_storage);
}

// Opens the structure on first use and returns the same one afterwards. Several callers already
// hold state_lock when they get here, so that lock has to be re-entrant.
bl::IPersistentStructure* IpmUserPreferencesPersistentStorageLogic::Marks() {
  std::lock_guard lock(state_lock());
  if (!m_marks) {
    // Handed over as the initial value, so that a structure without stored marks starts with no
    // users.
    IpmNewsAllMarksData empty;
    oru::anydescrptr_holder_t<> initial(&empty, IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr);
    m_marks.attach(GetInterfaceLazy(m_storage)->GetStructure(kMarksNode, kMarksValue, initial));
    oru::Check(static_cast<bool>(m_marks), kSource, __LINE__);
  }
  return m_marks.get();
}

// Returns a full copy, so the caller can search or edit it after the structure's own lock is
// released. Pointers found in the copy die with it.
IpmNewsAllMarksData IpmUserPreferencesPersistentStorageLogic::ReadMarks() {
  bl::IPersistentStructure* marks = Marks();
  marks->Lock();
  IpmNewsAllMarksData copy;
  bool expected = false;
  // Lock and Unlock are plain calls with no guard object, so a throwing Get or copy has to be
  // caught to release the lock before the exception goes on.
  try {
    const oru::anydescrptr_holder_t<> stored = marks->Get();
    if (const IpmNewsAllMarksData* data = stored.get<IpmNewsAllMarksData>()) {
      copy = *data;
      expected = true;
    }
  } catch (...) {
    marks->Unlock();
    throw;
  }
  marks->Unlock();
  // The wrong type is only noted above and reported here, after Unlock, so each path releases the
  // lock exactly once.
  if (!expected) {
    throw oru::CheckFailedException(kSource, __LINE__,
                                    oru::string16_t(u"Got unexpected type of serializable object from persistent data"));
  }
  return copy;
}

// Replaces everything stored. The caller must therefore hold state_lock from ReadMarks until this
// call, or a mark written in between by another thread would be overwritten.
void IpmUserPreferencesPersistentStorageLogic::WriteMarks(const IpmNewsAllMarksData& data) {
  const oru::anydescrptr_holder_t<> value(const_cast<IpmNewsAllMarksData*>(&data),
                                          IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr);
  oru::CheckResult(Marks()->Set(value), kSource, __LINE__);
}

// --- IIpmUserPreferences ---

oru::result_t IpmUserPreferencesPersistentStorageLogic::GetUserPreferences(const oru::string8_t& userSid,
                                                                          IIpmUserNewsPreferences** preferences) {
  try {
    // The view gets its own reference through share, in addition to the ones already held on this
    // object. The caller receives the new view and has to release it.
    oru::Check(preferences != nullptr, kSource, __LINE__);
    *preferences = new IpmUserNewsPreferences(
        userSid, oru::objptr_t<IIpmUserPreferencesStorage>::share(static_cast<IIpmUserPreferencesStorage*>(this)));
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::GetSystemGlobalSettings(IpmNewsSettings* settings) {
  std::lock_guard lock(state_lock());
  *settings = m_settings.systemGlobalSettings;
  return 0;
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::SetSystemGlobalSettings(const IpmNewsSettings& settings) {
  try {
    ORU_TRACE(tracer(), 700, << "SetSystemGlobalSettings");
    // The SID is left empty because the kSystem branch of the modifier never reads it.
    return UpdateSettings(SettingsChange::kSystem, oru::string8_t(), settings);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Looks at one mark type across all users. With now at 100 and marks ending at 90, 150 and 120,
// plus one without an end, the result is 120. If nothing is left to expire the result stays
// kNoEndTime, so that constant has to be no smaller than any real time.
uint64_t IpmUserPreferencesPersistentStorageLogic::NextExpiration(const IpmNewsAllMarksData& data, uint32_t markType) {
  const uint64_t now = NowUtc();
  uint64_t next = kNoEndTime;
  for (const IpmNewsUserMarksData& user : data.usersData) {
    if (markType >= user.markLists.size()) continue;
    for (const MarkedIpmContent& mark : user.markLists[markType].contentList) {
      if (mark.markExpirationTime == kNoEndTime) continue;
      if (mark.markExpirationTime < now) {
        ORU_TRACE(tracer(), 800, << "Skipping already expired mark at " << oru::detail::FileTimeValue(mark.markExpirationTime));
        continue;
      }
      next = std::min(next, mark.markExpirationTime);
    }
  }
  return next;
}

// Covers all mark types, whereas the event sent by MarkUntil speaks of read marks alone. When
// nothing is due to expire, the output is still set to kNoEndTime and the result is 1 instead of
// 0.
oru::result_t IpmUserPreferencesPersistentStorageLogic::GetNextMarkExpiration(uint64_t* next) {
  try {
    oru::Check(next != nullptr, kSource, __LINE__);
    std::lock_guard lock(state_lock());
    const IpmNewsAllMarksData data = ReadMarks();
    uint64_t earliest = kNoEndTime;
    for (uint32_t type = 0; type < kMarkTypeCount; ++type) earliest = std::min(earliest, NextExpiration(data, type));
    ORU_TRACE(tracer(), 700, << "Next mark expiration is at " << oru::detail::FileTimeValue(earliest));
    *next = earliest;
    return earliest == kNoEndTime ? 1 : 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- settings ---

void IpmUserPreferencesPersistentStorageLogic::TraceSettings(const char* what,
                                                             const IpmUserPreferencesSettings& settings) {
  oru::string8_t text;
  try {
    const oru::anydescrptr_holder_t<> described(const_cast<IpmUserPreferencesSettings*>(&settings),
                                                IpmUserPreferencesSettings_SerObjTraits::descriptor, nullptr);
    // If this throws, the text is traced as far as it was filled and the caller carries on. Both
    // callers trace before taking state_lock, so the conversion does not hold up other threads.
    dnx_tools::SerializeToJsonText(locator(), described, oru::JsonStorageOptions(), &text);
  } catch (...) {
    // Showing the settings is not taking them.
    static_cast<void>(ManageCurrentException());
  }
  ORU_TRACE(tracer(), 700, << what << text);
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::SetInitialSettings(const IpmUserPreferencesSettings* settings) {
  try {
    oru::Check(settings != nullptr, kSource, __LINE__);
    TraceSettings("Construct with settings: ", *settings);
    // Unlike SetSettings this sends no event: these are the starting values, not a change to
    // earlier ones.
    std::lock_guard lock(state_lock());
    m_settings = *settings;
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::SetSettings(const IpmUserPreferencesSettings* settings) {
  try {
    oru::Check(settings != nullptr, kSource, __LINE__);
    TraceSettings("SetSettings new value: ", *settings);
    {
      std::lock_guard lock(state_lock());
      m_settings = *settings;
    }
    // Called after the lock's block has ended, so a subscriber may wait for another thread that
    // needs state_lock without blocking both.
    NotifyChanged();
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::GetSettings(IpmUserPreferencesSettings* settings) {
  if (settings == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  *settings = m_settings;
  return 0;
}

// Starts from the default switches and replaces them if the user has an entry. The entry is taken
// whole, so later changes to the defaults do not reach that user until ResetUserSettings removes
// it.
oru::result_t IpmUserPreferencesPersistentStorageLogic::GetUserSettings(const oru::string8_t& userSid,
                                                                       IpmNewsSettings* settings) {
  std::lock_guard lock(state_lock());
  *settings = m_settings.defaultUserSettings;
  for (const IpmUserNewsSettings& entry : m_settings.userSettings) {
    if (entry.userSid == userSid) {
      *settings = entry.settings;
      break;
    }
  }
  return 0;
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::SetUserSettings(const oru::string8_t& userSid,
                                                                       const IpmNewsSettings& settings) {
  try {
    ORU_TRACE(tracer(), 700, << "SetUserSettings for " << userSid);
    return UpdateSettings(SettingsChange::kUser, userSid, settings);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::ResetUserSettings(const oru::string8_t& userSid) {
  try {
    ORU_TRACE(tracer(), 700, << "ResetUserSettings for " << userSid);
    // A reset erases the user's entry, after which GetUserSettings answers with the defaults. The
    // switches passed here just fill the parameter; the erase branch does not use them.
    return UpdateSettings(SettingsChange::kReset, userSid, AllOn());
  } catch (...) {
    return ManageCurrentException();
  }
}

// The copy changes only when the service manager hands the stored settings
// back through SetSettings.
oru::result_t IpmUserPreferencesPersistentStorageLogic::UpdateSettings(SettingsChange change,
                                                                      const oru::string8_t& userSid,
                                                                      const IpmNewsSettings& switches) {
  // state_lock is not held in this method. SetSettings takes it when the stored settings come
  // back, and that call could arrive on another thread while this one is still waiting for the
  // update.
  const oru::objptr_t<IServiceManager> manager = oru::GetInterfaceChecked<IServiceManager>(locator());
  const oru::objptr_t<IServiceSettingsModifier> modifier(
      new SettingsModifier([change, userSid, switches](IpmUserPreferencesSettings& settings) {
        if (change == SettingsChange::kSystem) {
          settings.systemGlobalSettings = switches;
          return;
        }
        auto& users = settings.userSettings;
        // With entries for A and B, a reset of B finds it at index 1 and leaves A alone. Setting
        // switches for C finds no match and appends an entry after the loop, while resetting C
        // changes nothing.
        for (uint32_t i = 0; i < users.size(); ++i) {
          if (users[i].userSid != userSid) continue;
          if (change == SettingsChange::kUser) {
            users[i].settings = switches;
          } else {
            users.erase(users.begin() + i);
          }
          // Leaves at once, because after an erase the index and the size no longer match the
          // loop.
          return;
        }
        if (change == SettingsChange::kUser) users.push_back(IpmUserNewsSettings{userSid, switches});
      }));
  uint32_t revision = 0;
  // A refusal by the manager is raised as an exception, which the public callers turn into a
  // result code. The copy in memory is then unchanged.
  oru::CheckResult(manager->UpdateServiceSettings(kIpmUserPreferencesServiceClassId, service_request_initiator::kUser,
                                                  modifier.get(), &revision),
                   kSource, __LINE__);
  return 0;
}

// --- marks ---

oru::result_t IpmUserPreferencesPersistentStorageLogic::IsMarked(const oru::string8_t& userSid,
                                                                const oru::string8_t& contentId, uint32_t markType,
                                                                bool* marked) {
  try {
    oru::Check(marked != nullptr, kSource, __LINE__);
    std::lock_guard lock(state_lock());
    const IpmNewsAllMarksData data = ReadMarks();
    const MarkedIpmContent* mark = FindMark(data, userSid, contentId, markType);
    *marked = mark != nullptr && (mark->markExpirationTime == kNoEndTime || NowUtc() < mark->markExpirationTime);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Ignores the end time, so a mark that has run out still reports how often it was set. Content
// never marked gives 0 and a successful result.
oru::result_t IpmUserPreferencesPersistentStorageLogic::GetMarkRepeatCount(const oru::string8_t& userSid,
                                                                          const oru::string8_t& contentId,
                                                                          uint32_t markType, uint32_t* count) {
  try {
    oru::Check(count != nullptr, kSource, __LINE__);
    std::lock_guard lock(state_lock());
    const IpmNewsAllMarksData data = ReadMarks();
    const MarkedIpmContent* mark = FindMark(data, userSid, contentId, markType);
    *count = mark != nullptr ? mark->markRepeatCount : 0;
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmUserPreferencesPersistentStorageLogic::Mark(const oru::string8_t& userSid,
                                                            const oru::string8_t& contentId, uint32_t markType) {
  return MarkUntil(userSid, contentId, markType, kNoEndTime);
}

// A mark still in force is left exactly as it is. If it ends at 500 and a second call at 300 asks
// for 900, the call succeeds, the end stays 500, the count does not grow and no event is sent.
oru::result_t IpmUserPreferencesPersistentStorageLogic::MarkUntil(const oru::string8_t& userSid,
                                                                 const oru::string8_t& contentId, uint32_t markType,
                                                                 uint64_t until) {
  try {
    ORU_TRACE(tracer(), 700, << "Mark contentId:" << contentId << " as " << markType << " for user: " << userSid
                             << " until " << oru::detail::FileTimeValue(until));
    // IsMarked would take an unknown type for an unmarked one, and the indexing of markLists
    // further down needs a type in range.
    oru::Check(markType < kMarkTypeCount, kSource, __LINE__);
    uint64_t next = kNoEndTime;
    {
      // Held from the check to the write, so two threads marking the same content cannot both find
      // it unmarked. IsMarked and ReadMarks take the same lock again inside.
      std::lock_guard lock(state_lock());
      bool marked = false;
      oru::CheckResult(IsMarked(userSid, contentId, markType, &marked), kSource, __LINE__);
      if (marked) return 0;
      IpmNewsAllMarksData data = ReadMarks();
      IpmNewsUserMarksData* user = nullptr;
      for (IpmNewsUserMarksData& entry : data.usersData) {
        if (entry.userSid == userSid) user = &entry;
      }
      if (user == nullptr) {
        IpmNewsUserMarksData fresh;
        fresh.userSid = userSid;
        data.usersData.push_back(fresh);
        // The pointer is taken after push_back, since growing the vector may move its elements.
        user = &data.usersData.back();
      }
      // A stored entry may carry fewer lists than there are types.
      while (user->markLists.size() < kMarkTypeCount) user->markLists.push_back(MarkedIpmContentList{});
      MarkedIpmContentList& list = user->markLists[markType];
      MarkedIpmContent* existing = nullptr;
      for (MarkedIpmContent& mark : list.contentList) {
        if (mark.contentId == contentId) existing = &mark;
      }
      // The first mark starts with a count of 1. Once it has expired, marking again reuses the
      // entry, sets the new end and raises the count to 2.
      if (existing == nullptr) {
        list.contentList.push_back(MarkedIpmContent{contentId, until, 1});
      } else {
        existing->markExpirationTime = until;
        ++existing->markRepeatCount;
      }
      // Trims before the write, so the new mark and the shorter list are stored together. The
      // limit only triggers the clean-up: if all the marks belong to current news, the list stays
      // longer than that.
      if (list.contentList.size() > kMaxMarksPerList) RemoveOldContentIds(list, contentId);
      WriteMarks(data);
      // Worked out from the edited copy while the lock is held, so the event below matches the
      // data just written.
      if (markType == kMarkRead) next = NextExpiration(data, kMarkRead);
    }
    // Marks of the other types are stored silently. For read marks the general change is announced
    // first, then the next expiration.
    if (markType == kMarkRead) {
      NotifyChanged();
      NotifyExpiration(next);
    }
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Works on one user's list of one mark type and drops marks whose content is no longer among the
// current news. A failure changes nothing in the list and is not passed on, so MarkUntil still
// stores its mark. The result tells whether the list was rebuilt.
bool IpmUserPreferencesPersistentStorageLogic::RemoveOldContentIds(MarkedIpmContentList& list,
                                                                  const oru::string8_t& keep) {
  ORU_TRACE(tracer(), 700, << "Remove old ipm news contentIds. There are " << list.contentList.size()
                           << " stored news contents currently");
  std::vector<std::string> ids;
  try {
    IIPMService* content = GetInterfaceLazy(m_content);
    for (const oru::types::serid_t serid : {serids::kNewsItem, serids::kSecurityNews}) {
      oru::types::vector_t<oru::anydescrptr_holder_t<>> objects;
      // The null locale makes the content service use the current one.
      const oru::result_t rc = content->GetContentArray(serid, nullptr, &objects);
      oru::CheckResult(rc, kSource, __LINE__);
      // A non-zero code that gets past the check is not a failure, such as the 1 returned while
      // stopping; this kind of news then adds no ids.
      if (rc != 0) continue;
      for (const oru::anydescrptr_holder_t<>& object : objects) {
        const oru::string8_t* id = nullptr;
        if (serid == serids::kNewsItem) {
          if (const NewsItem* item = object.get<NewsItem>()) id = &item->contentId;
        } else if (const SecurityNews* item = object.get<SecurityNews>()) {
          id = &item->contentId;
        }
        // The object's type does not match the serid asked for. Throwing gives up the whole
        // clean-up, since with ids left out current content would look old.
        if (id == nullptr) {
          throw oru::InvalidArgumentException(
              kSource, __LINE__, oru::string16_t(u"Containted serializable doesn`t match the requested one"));
        }
        // Copied, because the objects that own the ids are released at the end of each round.
        ids.emplace_back(id->c_str(), id->size());
      }
    }
    // Without any news the service is not ready (or stopping): nothing is
    // known to be old.
    if (ids.empty()) return false;
  } catch (...) {
    ORU_TRACE(tracer(), 300, << "Remove old ipm news contentIds failed, nothing removed");
    static_cast<void>(ManageCurrentException());
    return false;
  }
  // binary_search below needs sorted input in the same order. Ids that occur twice do no harm.
  std::sort(ids.begin(), ids.end());
  oru::types::vector_t<MarkedIpmContent> kept;
  // The mark just set is kept even if its content is not in the news. With marks a, b, c and d,
  // news b and d, and a to keep, the list becomes a, b, d in its former order.
  for (const MarkedIpmContent& mark : list.contentList) {
    const std::string id(mark.contentId.c_str(), mark.contentId.size());
    if (mark.contentId == keep || std::binary_search(ids.begin(), ids.end(), id)) kept.push_back(mark);
  }
  list.contentList = kept;
  ORU_TRACE(tracer(), 700, << "There are " << list.contentList.size() << " stored news contents after remove");
  return true;
}

// --- events ---

oru::result_t IpmUserPreferencesPersistentStorageLogic::Subscribe(oru::IObject* sink) { return m_sinks.Subscribe(sink); }

// A notification already under way works on its own snapshot, so a sink removed here may still be
// in that one.
oru::result_t IpmUserPreferencesPersistentStorageLogic::Unsubscribe(oru::IObject* sink) {
  return m_sinks.Unsubscribe(sink);
}

// Goes through a snapshot, so sinks can come and go during the calls. Results are dropped, so an
// error code from one sink does not keep the others from being told. The cast is unchecked: a
// subscriber has to pass its IIpmUserPreferencesEvents.
void IpmUserPreferencesPersistentStorageLogic::NotifyChanged() {
  const auto snapshot = m_sinks.TakeSnapshot();
  for (oru::IObject* sink : snapshot) static_cast<void>(static_cast<IIpmUserPreferencesEvents*>(sink)->OnIpmPreferencesChanged());
}

// The time is the earliest end among the read marks of all users, not just the user who was
// marked. kNoEndTime tells the sinks that no read mark is due to expire.
void IpmUserPreferencesPersistentStorageLogic::NotifyExpiration(uint64_t next) {
  const auto snapshot = m_sinks.TakeSnapshot();
  for (oru::IObject* sink : snapshot) {
    static_cast<void>(static_cast<IIpmUserPreferencesEvents*>(sink)->OnIpmContentReadExpirationChanged(next));
  }
}

}  // namespace ipm
