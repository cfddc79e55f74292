// IpmUserPreferencesPersistentStorageLogic: each user's marks on news
// contents, kept in the business logic's persistent storage, and the news
// switches, kept by the host's service manager and copied here when it hands
// them over. Subscribers hear of changed preferences and of a moved next
// read-mark expiry.
//
// Threading: any thread. The logic's state lock serialises the settings copy
// and every read-modify-write of the marks (it is re-entrant); subscribers
// are called after it is released.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/ipm_user_preferences.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmUserPreferencesStorageRegistration;

inline constexpr const char* kMarksNode = "IpmUserPreferencesPersistentStorage";
inline constexpr const char* kMarksValue = "MarkedIpmNews";
// More entries in one list start the clean-up.
inline constexpr uint32_t kMaxMarksPerList = 100;

struct MarkedIpmContent {
  oru::string8_t contentId;
  uint64_t markExpirationTime = kNoEndTime;
  uint32_t markRepeatCount = 0;
};
ORU_SER_OBJECT(MarkedIpmContent, 0xF53CCFBE);

struct MarkedIpmContentList {
  oru::types::vector_t<MarkedIpmContent> contentList;
};
ORU_SER_OBJECT(MarkedIpmContentList, 0x3D80C09E);

struct IpmNewsUserMarksData {
  oru::string8_t userSid;
  oru::types::vector_t<MarkedIpmContentList> markLists;  // index = mark type
};
ORU_SER_OBJECT(IpmNewsUserMarksData, 0x486B31F3);

struct IpmNewsAllMarksData {
  oru::types::vector_t<IpmNewsUserMarksData> usersData;
};
ORU_SER_OBJECT(IpmNewsAllMarksData, 0x6C543211);

class IpmUserPreferencesPersistentStorageLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IIpmUserPreferences>,
          product_platform::Served<IIpmUserPreferencesSettingsInit>,
          product_platform::Served<IIpmUserPreferencesSettingsHolder>,
          product_platform::Served<IIpmUserPreferencesStorage>,
          product_platform::Served<IIpmUserPreferencesEventsSubscription>> {
 public:
  explicit IpmUserPreferencesPersistentStorageLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IIpmUserPreferences
  oru::result_t GetUserPreferences(const oru::string8_t& userSid, IIpmUserNewsPreferences** preferences) override;
  oru::result_t GetSystemGlobalSettings(IpmNewsSettings* settings) override;
  oru::result_t SetSystemGlobalSettings(const IpmNewsSettings& settings) override;
  oru::result_t GetNextMarkExpiration(uint64_t* next) override;

  // Settings hand-over (Construct, SetSettings, GetSettings)
  oru::result_t SetInitialSettings(const IpmUserPreferencesSettings* settings) override;
  oru::result_t SetSettings(const IpmUserPreferencesSettings* settings) override;
  oru::result_t GetSettings(IpmUserPreferencesSettings* settings) override;

  // IIpmUserPreferencesStorage
  oru::result_t GetUserSettings(const oru::string8_t& userSid, IpmNewsSettings* settings) override;
  oru::result_t SetUserSettings(const oru::string8_t& userSid, const IpmNewsSettings& settings) override;
  oru::result_t ResetUserSettings(const oru::string8_t& userSid) override;
  oru::result_t IsMarked(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType,
                         bool* marked) override;
  oru::result_t GetMarkRepeatCount(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType,
                                   uint32_t* count) override;
  oru::result_t Mark(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType) override;
  oru::result_t MarkUntil(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType,
                          uint64_t until) override;

  // IIpmUserPreferencesEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

 private:
  enum class SettingsChange { kSystem, kUser, kReset };

  ~IpmUserPreferencesPersistentStorageLogic() override = default;

  bl::IPersistentStructure* Marks();
  IpmNewsAllMarksData ReadMarks();
  void WriteMarks(const IpmNewsAllMarksData& data);
  uint64_t NextExpiration(const IpmNewsAllMarksData& data, uint32_t markType);
  // Prunes `list` to the ids of the current news; false when the news could
  // not be read in full, which leaves the list alone.
  bool RemoveOldContentIds(MarkedIpmContentList& list, const oru::string8_t& keep);
  oru::result_t UpdateSettings(SettingsChange change, const oru::string8_t& userSid, const IpmNewsSettings& switches);
  void TraceSettings(const char* what, const IpmUserPreferencesSettings& settings);
  void NotifyChanged();
  void NotifyExpiration(uint64_t next);

  IpmUserPreferencesSettings m_settings;  // under state_lock()
  oru::objptr_t<bl::IPersistentStructure> m_marks;
  product_platform::InterfaceSlot<IIPMService> m_content;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::EventSinkList m_sinks;
};

}  // namespace ipm
